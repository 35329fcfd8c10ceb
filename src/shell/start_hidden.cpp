/*
 * Decides whether the main window starts hidden, and brings it back to the user on request. The
 * decision is a pure function of the arguments and the stored setting; the overload with the app
 * handle gathers both, and the shell service sends the result to the pages as JSON. Showing runs
 * in a fixed order: recentre if off screen, show, restore, focus, then check that the window is
 * really visible. A failed step before the focus call mostly ends the routine with an error, which
 * `request_show_main` logs for callers that take no result.
 */
#include "shell/start_hidden.h"

#include <algorithm>

#include "app/app_handle.h"
#include "shell/launch_args.h"
#include "logging/logging.h"
#include "store/settings_store.h"

namespace velnor {
namespace {

constexpr int64_t kMinVisibleExtent = 100;
constexpr const char* kMain = "main";

const char* bool_text(bool b) { return b ? "true" : "false"; }

// Centres the window on the first (primary) monitor.
Outcome<> recenter(platform::Windows& windows, const platform::Rect& frame,
                   const std::vector<platform::Monitor>& monitors) {
  if (monitors.empty()) return fail("no monitor");
  const auto& m = monitors.front().bounds;
  // An 800 × 600 frame on a 1920 × 1080 monitor at 0,0 goes to 560,240. A frame larger than the
  // monitor gets an offset below the monitor's origin and overhangs evenly: a width of 2000 gives
  // x = -40.
  platform::Point target{m.x + (m.width - frame.width) / 2, m.y + (m.height - frame.height) / 2};
  return windows.set_position(kMain, target);
}

// A failed state query counts as not visible.
bool visible_now(platform::Windows& windows) {
  auto s = windows.state(kMain);
  return s && s->visible;
}

}  // namespace

json to_json(const StartHiddenDecision& d) {
  json j = json::object();
  j["shouldHide"] = d.should_hide;
  j["launchedByAutostart"] = d.launched_by_autostart;
  j["startHiddenSetting"] = d.start_hidden_setting;
  j["source"] = d.source;
  return j;
}

bool has_autostart_arg(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == kAutostartArg; });
}

// A missing or non-boolean setting counts as off. Autostart wins over the setting, yet
// `start_hidden_setting` still carries the stored value: with both present, the source is
// "autostart" and both flags are true.
StartHiddenDecision decide_start_hidden(const std::vector<std::string>& args, const std::optional<json>& start_hidden) {
  bool setting = start_hidden && start_hidden->is_boolean() && start_hidden->get<bool>();
  StartHiddenDecision d;
  d.start_hidden_setting = setting;
  if (has_autostart_arg(args)) {
    d.should_hide = true;
    d.launched_by_autostart = true;
    d.source = "autostart";
  } else {
    d.should_hide = setting;
    d.source = setting ? "setting" : "none";
  }
  return d;
}

StartHiddenDecision decide_start_hidden(app::AppHandle& app) {
  return decide_start_hidden(launch_args(), store::read_settings_key(app, "app.startHidden"));
}

std::string serialize_start_hidden_decision(const StartHiddenDecision& d) { return to_json(d).dump(); }

bool window_on_screen(const platform::Rect& window, const std::vector<platform::Monitor>& monitors) {
  // The box starts inside out, so the first overlap replaces all four edges. Without an overlap it
  // stays so, and `any` must be tested before the subtractions below, which would overflow.
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  bool any = false;
  for (const auto& m : monitors) {
    const auto& b = m.bounds;
    int64_t l = std::max<int64_t>(window.x, b.x);
    int64_t t = std::max<int64_t>(window.y, b.y);
    // Widened before adding, so a position near the 32-bit limit plus a width cannot overflow.
    int64_t r = std::min<int64_t>(int64_t{window.x} + window.width, int64_t{b.x} + b.width);
    int64_t btm = std::min<int64_t>(int64_t{window.y} + window.height, int64_t{b.y} + b.height);
    // Windows that only touch a monitor's edge have no area on it and add nothing to the box.
    if (r <= l || btm <= t) continue;
    any = true;
    // The parts are joined, not judged one by one: a window from x = 1860 to 1980 across two
    // monitors that meet at 1920 shows 60 pixels on each, but its box is 120 wide and passes.
    left = std::min(left, l), top = std::min(top, t), right = std::max(right, r), bottom = std::max(bottom, btm);
  }
  return any && right - left >= kMinVisibleExtent && bottom - top >= kMinVisibleExtent;
}

Outcome<> show_main_window(app::AppHandle& app) {
  auto& windows = *app.platform().windows;
  if (!windows.exists(kMain)) return fail("main window not found");
  // If the query fails, the window is taken as neither visible nor minimized and is still shown,
  // but not recentred.
  auto state = windows.state(kMain);
  bool visible = state && state->visible;
  bool minimized = state && state->minimized;
  log::debug(log::kRootTarget, std::string("[show_main] entry visible=") + bool_text(visible) +
                                   " minimized=" + bool_text(minimized));

  // A window whose place lies outside every monitor (a monitor was unplugged)
  // comes back to the centre before it is shown.
  auto* screen = app.platform().screen;
  auto monitors = screen ? screen->monitors() : std::vector<platform::Monitor>{};
  if (state && !monitors.empty() && !window_on_screen(state->frame, monitors)) {
    log::warn(log::kRootTarget, "[show_main] off-screen position detected, recentering");
    if (auto centred = recenter(windows, state->frame, monitors); !centred) {
      return fail("recenter main window: " + centred.error());
    }
  }

  if (auto shown = windows.show(kMain, true); !shown) {
    log::error(log::kRootTarget, "[show_main] show() failed: " + shown.error());
    return fail("show main window: " + shown.error());
  }
  log::debug(log::kRootTarget, "[show_main] show() ok");

  // Tried whatever the state at entry was; a failure ends the routine only if the window was
  // minimized then, since otherwise there was nothing to restore.
  if (auto restored = windows.unminimize(kMain); restored) {
    log::debug(log::kRootTarget, "[show_main] unminimize() ok");
  } else {
    log::warn(log::kRootTarget, "[show_main] unminimize() failed: " + restored.error());
    if (minimized) return fail("unminimize main window: " + restored.error());
  }

  // Raising and focusing may be refused by the window manager; only the
  // visibility checks below report a failure.
  (void)windows.focus(kMain);
  bool native_visible = visible_now(windows);
  log::debug(log::kRootTarget, std::string("[show_main] native visible=") + bool_text(native_visible));
  if (!native_visible) return fail("main window remains hidden after native show");

  bool exit_visible = visible_now(windows);
  log::debug(log::kRootTarget, std::string("[show_main] exit visible=") + bool_text(exit_visible));
  if (!exit_visible) return fail("main window remains hidden after show");
  return ok_status();
}

void request_show_main(app::AppHandle& app) {
  if (auto shown = show_main_window(app); !shown) {
    log::error(log::kRootTarget, "[show_main] failed: " + shown.error());
  }
}

void StartHiddenService::handle(app::ShellCall call) {
  if (call.command == "start_hidden_decision") {
    call.reply(to_json(decide_start_hidden(app_)));
    return;
  }
  // Other commands get an error reply, so each call is answered exactly once.
  call.reply(commands::error("unknown command plugin:velnor|" + call.command));
}

}  // namespace velnor
