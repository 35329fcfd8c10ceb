#include "commands/window/window_visibility.h"

#include <mutex>
#include <unordered_set>

#include "commands/window/window_compat.h"
#include "commands/window/window_hooks.h"
#include "commands/window/window_lifecycle.h"
#include "commands/window/window_lookup.h"
#include "logging/logging.h"

namespace velnor::window {
namespace {

// Windows that clicks do not activate but that were activated explicitly:
// they accept the focus until it has arrived (or a second has passed), then
// go back to ignoring clicks. Turning that back at once would race the window
// manager, which may look at the window's focus hint only when it acts.
struct FocusOnce {
  std::mutex mutex;
  std::unordered_set<std::string> pending;
  bool listener_installed = false;
};

constexpr int64_t kFocusOnceTimeoutMs = 1000;

void stop_accepting_focus(app::AppHandle& app, const std::string& label) {
  auto& once = lazy_state<FocusOnce>(app, "FocusOnce");
  {
    std::lock_guard lock(once.mutex);
    if (once.pending.erase(label) == 0) return;
  }
  (void)app.platform().windows->set_focusable(label, false);
}

void accept_focus_until_focused(app::AppHandle& app, const std::string& label) {
  auto& once = lazy_state<FocusOnce>(app, "FocusOnce");
  bool add_listener;
  {
    std::lock_guard lock(once.mutex);
    once.pending.insert(label);
    add_listener = !once.listener_installed;
    once.listener_installed = true;
  }
  if (add_listener) {
    app.platform().windows->add_event_listener([&app](const platform::WindowEvent& e) {
      if (e.kind == platform::WindowEventKind::Focused) stop_accepting_focus(app, e.label);
    });
  }
  (void)app.platform().windows->set_focusable(label, true);
  std::weak_ptr<FocusOnce> alive = app.state_handle<FocusOnce>();
  app.platform().clock->call_after(kFocusOnceTimeoutMs, [&app, alive, label] {
    if (alive.expired()) return;
    app.ui().post([&app, alive, label] {
      if (auto held = alive.lock()) stop_accepting_focus(app, label);
    });
  });
}

}  // namespace

Result<WindowLifecycleRecord> show_window_no_activate(app::AppHandle& app, const std::string& label,
                                                      std::optional<bool> topmost,
                                                      std::optional<WindowOpenIntent> open_intent) {
  auto& windows = *app.platform().windows;
  if (!windows.exists(label)) return fail(window_not_found(label));
  auto record = record_window_lifecycle(app, label, WindowLifecycleIntent::Show, open_intent);
  if (auto handle = windows.native_handle(label); !handle) return fail(handle.error());
  bool keeps_topmost = false;
  if (auto state = windows.state(label); state && state->always_on_top) {
    if (label == "translation") {
      keeps_topmost = true;  // the panel is topmost while it is pinned
    } else {
      log::warn(kLogTarget, "[window] '" + label + "' has unexpected WS_EX_TOPMOST before show, will force-clear");
    }
  }
  if (auto shown = windows.show(label, false); !shown) return fail(shown.error());
  // Raise above everything without activation, then drop back to the normal
  // band unless the window is to stay topmost. Failures only cost the z-order.
  (void)windows.set_always_on_top(label, true);
  if (!topmost.value_or(true) && !keeps_topmost) (void)windows.set_always_on_top(label, false);
  if (label == "translation") {
    apply_window_corner_style(app, label);
  } else {
    fix_window_frame_style(app, label);
  }
  return record;
}

Outcome<> hide_window(app::AppHandle& app, const std::string& label) {
  if (label == "translation" || label == "capsule") hide_ocr_highlight(app);
  auto& windows = *app.platform().windows;
  if (!windows.exists(label)) return fail(window_not_found(label));
  record_window_lifecycle(app, label, WindowLifecycleIntent::Hide);
  if (auto handle = windows.native_handle(label); !handle) return fail(handle.error());
  return windows.hide(label);
}

Outcome<> activate_window(app::AppHandle& app, const std::string& label) {
  auto handle = find_window_handle(app, label);
  if (!handle) return fail(handle.error());
  auto& windows = *app.platform().windows;
  auto state = windows.state(label);
  if (state && !state->focusable) accept_focus_until_focused(app, label);
  // Like raising and foregrounding a window: a refusal is not an error.
  (void)windows.focus(label);
  return ok_status();
}

Outcome<> set_window_no_activate(app::AppHandle& app, const std::string& label) {
  auto handle = find_window_handle(app, label);
  if (!handle) return fail(handle.error());
  return app.platform().windows->set_focusable(label, false);
}

}  // namespace velnor::window
