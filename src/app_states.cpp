/*
 * Builds the application's shared state objects and registers them by type, along with a name list
 * that records the order of the calls. The log and audio states arrive ready-made from the caller;
 * the others are created here. The clock in app.platform() is dereferenced on the way, so it must
 * be in place before this runs.
 */
#include "app_states.h"

#include "commands/bus/command_bus_states.h"
#include "commands/database/client_sqlite_state.h"
#include "commands/extension_http/fallback_state.h"
#include "commands/ocr/native_ocr.h"
#include "commands/ocr/ocr_cursor.h"
#include "commands/ocr/ocr_highlight.h"
#include "commands/ocr/ocr_states.h"
#include "commands/screenshot/screenshot_states.h"
#include "commands/window/window_states.h"

namespace velnor {

void register_app_states(app::AppHandle& app, std::shared_ptr<RuntimeLogState> log_state,
                         std::shared_ptr<media::ExtensionAudioMediaState> audio_state) {
  auto& s = app.states();
  // manage() keys an entry by the type its shared_ptr points to, and try_get() finds it only under
  // exactly that type; the string serves order() alone. A second entry of one type would be
  // refused and its name left out.
  s.manage(std::move(log_state), "RuntimeLogState");
  s.manage(std::move(audio_state), "ExtensionAudioMediaState");
  s.manage(std::make_shared<database::ClientSqliteState>(), "ClientSqliteState");
  s.manage(std::make_shared<window::TranslationPinned>(), "TranslationPinned");
  s.manage(std::make_shared<window::BlurVersion>(), "BlurVersion");
  s.manage(std::make_shared<window::WindowLifecycleStateMap>(), "WindowLifecycleStateMap");
  s.manage(std::make_shared<bus::CommandBusAuthState>(), "CommandBusAuthState");
  // The key here is whatever type init_local_command_catalog() returns a pointer to. The clock is
  // read once, at registration.
  s.manage(bus::init_local_command_catalog(app.platform().clock->now_ms()), "LocalCommandCatalogState");
  s.manage(std::make_shared<ocr::OcrPinned>(), "OcrPinned");
  s.manage(std::make_shared<ocr::OcrAutoHide>(), "OcrAutoHide");
  s.manage(std::make_shared<ocr::OcrBlurVersion>(), "OcrBlurVersion");
  s.manage(std::make_shared<ocr::OcrIdleDestroyVersion>(), "OcrIdleDestroyVersion");
  s.manage(std::make_shared<screenshot::PendingScreenshotState>(), "PendingScreenshotState");
  s.manage(std::make_shared<screenshot::OverlayCleanupState>(), "OverlayCleanupState");
  s.manage(std::make_shared<ocr::OcrIdleCleanupState>(), "OcrIdleCleanupState");
  s.manage(std::make_shared<extension_http::ExtensionHttpFallbackState>(*app.platform().clock),
           "ExtensionHttpFallbackState");
  // Working states of text recognition, after the sixteen application states.
  s.manage(std::make_shared<ocr::OcrEngineState>(app.platform().ocr), "OcrEngineState");
  // New working states belong after this point, so that the first sixteen names keep their
  // positions; with these, order() lists twenty-one.
  s.manage(std::make_shared<ocr::OcrWindowHandlerState>(), "OcrWindowHandlerState");
  s.manage(std::make_shared<ocr::OcrPlacementState>(), "OcrPlacementState");
  s.manage(std::make_shared<ocr::ParagraphPrecaptureState>(), "ParagraphPrecaptureState");
  s.manage(std::make_shared<ocr::HighlightState>(), "HighlightState");
}

}  // namespace velnor
