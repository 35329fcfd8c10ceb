/*
 * Keeps the pins in shared application state, filled from the saved settings at start-up. A change
 * goes to that state first and to the settings second, and the getters read only the state. OCR
 * pin changes and topmost changes also advance blur counters.
 */
#include "commands/window/window_pins.h"

#include "commands/ocr/ocr_states.h"
#include "store/settings_keys.h"
#include "commands/window/window_lookup.h"
#include "commands/window/window_states.h"

namespace velnor::window {
namespace {

bool stored_pin(app::AppHandle& app, const char* key) {
  auto value = read_settings_key(app, key);
  return value && value->is_boolean() && value->get<bool>();
}

void save_pin(app::AppHandle& app, const char* key, bool pinned) {
  // A pin that cannot be saved holds until the process ends.
  (void)write_settings_key(app, key, json(pinned));
}

}  // namespace

void load_window_pins(app::AppHandle& app) {
  app.state<TranslationPinned>().pinned.store(stored_pin(app, kTranslationPinnedKey));
  app.state<ocr::OcrPinned>().pinned.store(stored_pin(app, kOcrPinnedKey));
}

void set_translation_pinned(app::AppHandle& app, bool pinned) {
  // Set before saving, so the new pin applies at once and does not depend on the write.
  app.state<TranslationPinned>().pinned.store(pinned);
  save_pin(app, kTranslationPinnedKey, pinned);
}

void set_ocr_pinned(app::AppHandle& app, bool pinned) {
  app.state<ocr::OcrPinned>().pinned.store(pinned);
  // Advanced after the flag is stored, so code that sees the new count also sees the new pin.
  app.state<ocr::OcrBlurVersion>().value.fetch_add(1);
  save_pin(app, kOcrPinnedKey, pinned);
}

// Held in memory only, unlike the pins, so a restart does not bring it back.
void set_ocr_auto_hide(app::AppHandle& app, bool enabled) { app.state<ocr::OcrAutoHide>().enabled.store(enabled); }

bool translation_pinned(app::AppHandle& app) { return app.state<TranslationPinned>().pinned.load(); }

bool ocr_pinned(app::AppHandle& app) { return app.state<ocr::OcrPinned>().pinned.load(); }

Outcome<> set_window_topmost(app::AppHandle& app, const std::string& label, bool topmost) {
  auto& windows = *app.platform().windows;
  if (!windows.exists(label)) return fail(window_not_found(label));
  // The counters advance before the handle is looked up, so a call that fails there has still
  // moved them. An unknown label returns earlier and changes nothing.
  if (label == "ocr") app.state<ocr::OcrBlurVersion>().value.fetch_add(1);
  if (label == "translation") app.state<BlurVersion>().value.fetch_add(1);
  if (auto handle = windows.native_handle(label); !handle) return fail(handle.error());
  (void)windows.set_always_on_top(label, topmost);  // like the z-order call: a refusal is not reported
  return ok_status();
}

}  // namespace velnor::window
