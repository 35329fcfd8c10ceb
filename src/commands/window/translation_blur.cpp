#include "commands/window/translation_blur.h"

#include "commands/window/window_hooks.h"
#include "commands/window/window_lifecycle.h"
#include "commands/window/window_states.h"
#include "logging/logging.h"

namespace velnor::window {
namespace {

constexpr const char* kPanel = "translation";
constexpr std::string_view kTarget = log::kRootTarget;

const char* flag(bool v) { return v ? "true" : "false"; }

}  // namespace

void install_translation_blur_handler(app::AppHandle& app) {
  app.platform().windows->add_event_listener([&app](const platform::WindowEvent& event) {
    if (event.label != kPanel) return;
    if (event.kind == platform::WindowEventKind::Focused) on_translation_focus_changed(app, true);
    if (event.kind == platform::WindowEventKind::Blurred) on_translation_focus_changed(app, false);
  });
}

void on_translation_focus_changed(app::AppHandle& app, bool focused) {
  bool pinned = app.state<TranslationPinned>().pinned.load();
  if (log::enabled(log::Level::Debug, kTarget)) {
    log::debug(kTarget, std::string("[tw] Focused(") + flag(focused) + ") pinned=" + flag(pinned));
  }
  auto& blur = app.state<BlurVersion>().value;
  if (focused) {
    blur.fetch_add(1);
    return;
  }
  if (pinned) return;
  bool settling = is_window_settling(app, kPanel);
  uint64_t expected = blur.fetch_add(1) + 1;  // a blur while settling still voids a waiting task
  if (settling) {
    log::debug(kTarget, "[tw] blur ignored reason=opening-settle");
    return;
  }
  // The counter's state doubles as a token that the application is still alive.
  std::weak_ptr<BlurVersion> alive = app.state_handle<BlurVersion>();
  app.platform().clock->call_after(kBlurHideDelayMs, [&app, alive, expected] {
    if (alive.expired()) return;
    // The check and the hide touch the window: they run on the UI thread.
    app.ui().post([&app, alive, expected] {
      if (auto held = alive.lock()) blur_hide_task(app, expected);
    });
  });
}

void blur_hide_task(app::AppHandle& app, uint64_t expected) {
  uint64_t current = app.state<BlurVersion>().value.load();
  auto& windows = *app.platform().windows;
  auto state = windows.state(kPanel);
  bool focused = state && state->focused;  // an unanswered query counts as not focused
  if (focused || current != expected) return;
  log::debug(kTarget, "[tw] \u2192 HIDING");
  record_window_lifecycle(app, kPanel, WindowLifecycleIntent::Hide);
  hide_ocr_highlight(app);
  if (windows.native_handle(kPanel)) (void)windows.hide(kPanel);
}

}  // namespace velnor::window
