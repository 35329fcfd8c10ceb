/*
 * Serves window commands by table lookup. The command name picks a route, and the route works on a
 * short-lived helper that joins the application handle with the call: it checks arguments, finds
 * the target window and turns outcomes into replies. Queries read a copy of the window's state,
 * while changes go to the platform's windows object after the arguments have been checked. The
 * work runs on the UI thread, at once or as a posted task.
 */
#include "app/bridge/window_service.h"

#include <cmath>
#include <functional>
#include <map>

namespace velnor::bridge {
namespace {

using commands::CommandResult;

std::string invalid(const app::ShellCall& call, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + std::string(detail);
}

json point_json(int32_t x, int32_t y) { return {{"x", x}, {"y", y}}; }
json size_json(int32_t w, int32_t h) { return {{"width", w}, {"height", h}}; }

// A change that succeeds has no value to report, so its result is null.
CommandResult from_outcome(const Outcome<>& outcome) {
  if (!outcome) return commands::error(outcome.error());
  return json(nullptr);
}

// Holds references only, so it must not outlive the call it serves; a route uses it and drops it
// within one answer().
class WindowCall {
 public:
  WindowCall(app::AppHandle& app, const app::ShellCall& call) : app_(app), call_(call) {}

  platform::Windows& windows() { return *app_.platform().windows; }
  platform::Screen& screen() { return *app_.platform().screen; }

  // The window the call is about: `label`, or the calling window.
  Result<std::string> label() const {
    // A missing or null label falls back to the caller, and so do arguments that are not an
    // object. A label of another type is an error, so a malformed request does not act on the
    // calling window by accident.
    if (call_.args.is_object() && call_.args.contains("label") && !call_.args["label"].is_null()) {
      if (!call_.args["label"].is_string()) return fail(invalid(call_, "label", "expected a window label"));
      return call_.args["label"].get<std::string>();
    }
    return call_.caller;
  }

  // Returns a copy, so the values stay as they were read even after the route changes the window.
  Result<platform::WindowState> state() {
    auto l = label();
    if (!l) return fail(l.error());
    auto s = windows().state(*l);
    if (!s) return fail("window not found: " + *l);
    return *s;
  }

  // Nothing is converted: 0, 1, null and a missing key are all errors, not false or true.
  Result<bool> flag(std::string_view key) const {
    if (!call_.args.is_object() || !call_.args.contains(key) || !call_.args[key].is_boolean()) {
      return fail(invalid(call_, key, "expected a boolean"));
    }
    return call_.args[key].get<bool>();
  }

  // Integers and fractions are both accepted, but a string such as "10" is refused.
  Result<double> number(std::string_view key) const {
    if (!call_.args.is_object() || !call_.args.contains(key) || !call_.args[key].is_number()) {
      return fail(invalid(call_, key, "expected a number"));
    }
    return call_.args[key].get<double>();
  }

  // The factor from the call's unit to physical pixels.
  Result<double> unit_scale(const platform::WindowState& s) const {
    // A missing or null unit counts as physical. On a window with scale 1.5, "logical" gives 1.5;
    // the comparison is exact, so "Logical" is an error.
    if (!call_.args.is_object() || !call_.args.contains("unit") || call_.args["unit"].is_null()) return 1.0;
    const json& unit = call_.args["unit"];
    if (unit == "physical") return 1.0;
    if (unit == "logical") return s.scale;
    return fail(invalid(call_, "unit", "expected \"physical\" or \"logical\""));
  }

  // Runs `op` on the target window.
  CommandResult apply(const std::function<Outcome<>(const std::string&)>& op) {
    // Only the label is resolved here. Whether such a window exists is left to `op`, whose outcome
    // becomes the reply.
    auto l = label();
    if (!l) return commands::error(l.error());
    return from_outcome(op(*l));
  }

  // Answers `read(state)` for the target window.
  CommandResult query(const std::function<json(const platform::WindowState&)>& read) {
    // Unlike apply(), this needs the state, so an unknown window is reported before `read` runs.
    auto s = state();
    if (!s) return commands::error(s.error());
    return read(*s);
  }

  // The state is read first because the factor for logical units is the target window's own scale.
  // At scale 1.5 a logical x of 101 becomes 151.5 and is rounded to 152; halves round away from
  // zero, so -101 becomes -152.
  CommandResult set_point_or_size(bool size) {
    auto s = state();
    if (!s) return commands::error(s.error());
    auto factor = unit_scale(*s);
    if (!factor) return commands::error(factor.error());
    auto a = number(size ? "width" : "x");
    if (!a) return commands::error(a.error());
    auto b = number(size ? "height" : "y");
    if (!b) return commands::error(b.error());
    auto first = static_cast<int32_t>(std::lround(*a * *factor));
    auto second = static_cast<int32_t>(std::lround(*b * *factor));
    if (size) return from_outcome(windows().set_size(s->label, first, second));
    return from_outcome(windows().set_position(s->label, {first, second}));
  }

  CommandResult set_min_size() {
    auto s = state();
    if (!s) return commands::error(s.error());
    auto factor = unit_scale(*s);
    if (!factor) return commands::error(factor.error());
    // Without width and height the minimum is lifted.
    bool lift = !call_.args.is_object() || call_.args.value("width", json()).is_null();
    // The width alone decides this: a height without a width also lifts the minimum, whereas a
    // width without a height goes on and is refused by the check on the height. Zero for both
    // sides is the value passed for no minimum.
    if (lift) return from_outcome(windows().set_min_size(s->label, 0, 0));
    auto w = number("width");
    if (!w) return commands::error(w.error());
    auto h = number("height");
    if (!h) return commands::error(h.error());
    return from_outcome(windows().set_min_size(s->label, static_cast<int32_t>(std::lround(*w * *factor)),
                                               static_cast<int32_t>(std::lround(*h * *factor))));
  }

  // Centres the window in the work area of the monitor it is on.
  CommandResult center() {
    auto s = state();
    if (!s) return commands::error(s.error());
    auto monitors = screen().monitors();
    if (monitors.empty()) return commands::error("no monitor");
    // Starting from the first monitor gives a window whose middle lies on no monitor a place to be
    // centred in.
    const platform::Monitor* on = &monitors.front();
    platform::Point middle{s->frame.x + s->frame.width / 2, s->frame.y + s->frame.height / 2};
    for (const auto& m : monitors) {
      // The loop does not stop at a match, so where monitor bounds overlap the last one wins;
      // monitor_at() takes the first.
      if (m.bounds.contains(middle)) on = &m;
    }
    const auto& area = on->work_area;
    // In a work area from x 0 with width 1920, a window 800 wide goes to x 560. One 2000 wide goes
    // to -40 and sticks out by 40 on both sides.
    return from_outcome(windows().set_position(
        s->label, {area.x + (area.width - s->frame.width) / 2, area.y + (area.height - s->frame.height) / 2}));
  }

  CommandResult monitor_at(std::optional<platform::Point> point) {
    auto monitors = screen().monitors();
    // No point means the primary monitor, which is taken to be the first in the platform's list.
    if (!point) return monitors.empty() ? json(nullptr) : monitor_json(monitors.front(), 0);
    for (size_t i = 0; i < monitors.size(); ++i) {
      // The index found here ends up in the reported name. A point on no monitor gives null rather
      // than an error.
      if (monitors[i].bounds.contains(*point)) return monitor_json(monitors[i], i);
    }
    return json(nullptr);
  }

 private:
  app::AppHandle& app_;
  const app::ShellCall& call_;
};

using Route = std::function<CommandResult(WindowCall&)>;

// The table is built on first use and then shared by later calls. Its routes capture nothing, so
// they depend only on the helper passed in and hold no state between calls.
const std::map<std::string, Route, std::less<>>& routes() {
  using S = const platform::WindowState&;
  static const std::map<std::string, Route, std::less<>> table = {
      {"available_monitors",
       [](WindowCall& w) -> CommandResult {
         json list = json::array();
         auto monitors = w.screen().monitors();
         // The index is the list position, as in monitor_at(), so both give a monitor the same
         // name while the platform's order stays the same.
         for (size_t i = 0; i < monitors.size(); ++i) list.push_back(monitor_json(monitors[i], i));
         return list;
       }},
      {"primary_monitor", [](WindowCall& w) { return w.monitor_at(std::nullopt); }},
      {"current_monitor",
       [](WindowCall& w) -> CommandResult {
         auto s = w.state();
         if (!s) return commands::error(s.error());
         // The middle of the frame decides, so a window spread over two monitors is reported on
         // the one holding its centre. If the middle is on no monitor the page gets null, where
         // center() would fall back to the first.
         return w.monitor_at(platform::Point{s->frame.x + s->frame.width / 2, s->frame.y + s->frame.height / 2});
       }},
      {"cursor_position",
       [](WindowCall& w) -> CommandResult {
         auto p = w.screen().cursor_position();
         if (!p) return commands::error("cursor position unavailable");
         return point_json(p->x, p->y);
       }},
      {"get_all_windows", [](WindowCall& w) -> CommandResult { return json(w.windows().labels()); }},
      {"inner_position", [](WindowCall& w) { return w.query([](S s) { return point_json(s.frame.x, s.frame.y); }); }},
      {"outer_position", [](WindowCall& w) { return w.query([](S s) { return point_json(s.frame.x, s.frame.y); }); }},
      {"inner_size", [](WindowCall& w) { return w.query([](S s) { return size_json(s.frame.width, s.frame.height); }); }},
      {"outer_size", [](WindowCall& w) { return w.query([](S s) { return size_json(s.frame.width, s.frame.height); }); }},
      {"is_always_on_top", [](WindowCall& w) { return w.query([](S s) { return json(s.always_on_top); }); }},
      {"is_closable", [](WindowCall& w) { return w.query([](S) { return json(true); }); }},
      {"is_decorated", [](WindowCall& w) { return w.query([](S s) { return json(s.decorations); }); }},
      {"is_enabled", [](WindowCall& w) { return w.query([](S) { return json(true); }); }},
      {"is_focused", [](WindowCall& w) { return w.query([](S s) { return json(s.focused); }); }},
      {"is_fullscreen", [](WindowCall& w) { return w.query([](S) { return json(false); }); }},
      {"is_maximizable", [](WindowCall& w) { return w.query([](S s) { return json(s.resizable); }); }},
      {"is_maximized", [](WindowCall& w) { return w.query([](S s) { return json(s.maximized); }); }},
      {"is_minimizable", [](WindowCall& w) { return w.query([](S) { return json(true); }); }},
      {"is_minimized", [](WindowCall& w) { return w.query([](S s) { return json(s.minimized); }); }},
      {"is_resizable", [](WindowCall& w) { return w.query([](S s) { return json(s.resizable); }); }},
      {"is_visible", [](WindowCall& w) { return w.query([](S s) { return json(s.visible); }); }},
      {"scale_factor", [](WindowCall& w) { return w.query([](S s) { return json(s.scale); }); }},
      {"theme", [](WindowCall& w) { return w.query([](S s) { return json(s.theme); }); }},
      {"title", [](WindowCall& w) { return w.query([](S s) { return json(s.title); }); }},
      {"monitor_from_point",
       [](WindowCall& w) -> CommandResult {
         auto x = w.number("x");
         if (!x) return commands::error(x.error());
         auto y = w.number("y");
         if (!y) return commands::error(y.error());
         // Rounding down matters left of and above the origin: -0.5 becomes -1, while a plain cast
         // would give 0 and move the point onto a monitor starting there. `unit` is not read, so
         // the numbers are taken as physical pixels.
         return w.monitor_at(platform::Point{static_cast<int32_t>(std::floor(*x)), static_cast<int32_t>(std::floor(*y))});
       }},
      {"show",
       [](WindowCall& w) -> CommandResult {
         auto s = w.state();
         if (!s) return commands::error(s.error());
         // The state is fetched for its focusable value, which show() takes along with the label.
         return from_outcome(w.windows().show(s->label, s->focusable));
       }},
      {"hide", [](WindowCall& w) { return w.apply([&](const std::string& l) { return w.windows().hide(l); }); }},
      {"set_focus", [](WindowCall& w) { return w.apply([&](const std::string& l) { return w.windows().focus(l); }); }},
      {"close",
       [](WindowCall& w) { return w.apply([&](const std::string& l) { return w.windows().request_close(l); }); }},
      {"destroy", [](WindowCall& w) { return w.apply([&](const std::string& l) { return w.windows().destroy(l); }); }},
      {"maximize",
       [](WindowCall& w) { return w.apply([&](const std::string& l) { return w.windows().set_maximized(l, true); }); }},
      {"unmaximize",
       [](WindowCall& w) { return w.apply([&](const std::string& l) { return w.windows().set_maximized(l, false); }); }},
      {"toggle_maximize",
       [](WindowCall& w) -> CommandResult {
         auto s = w.state();
         if (!s) return commands::error(s.error());
         // Flips the state just read, whether or not the window is resizable; the internal variant
         // below checks that first.
         return from_outcome(w.windows().set_maximized(s->label, !s->maximized));
       }},
      {"internal_toggle_maximize",
       [](WindowCall& w) -> CommandResult {
         auto s = w.state();
         if (!s) return commands::error(s.error());
         // This null is the same reply as for a toggle that succeeded, so the page cannot tell the
         // two apart.
         if (!s->resizable) return json(nullptr);  // a fixed-size window keeps its size
         return from_outcome(w.windows().set_maximized(s->label, !s->maximized));
       }},
      {"minimize",
       [](WindowCall& w) { return w.apply([&](const std::string& l) { return w.windows().set_minimized(l, true); }); }},
      {"unminimize",
       [](WindowCall& w) { return w.apply([&](const std::string& l) { return w.windows().unminimize(l); }); }},
      {"start_dragging",
       [](WindowCall& w) { return w.apply([&](const std::string& l) { return w.windows().start_drag(l); }); }},
      {"center", [](WindowCall& w) { return w.center(); }},
      {"set_position", [](WindowCall& w) { return w.set_point_or_size(false); }},
      {"set_size", [](WindowCall& w) { return w.set_point_or_size(true); }},
      {"set_min_size", [](WindowCall& w) { return w.set_min_size(); }},
      {"set_always_on_top",
       [](WindowCall& w) -> CommandResult {
         auto on = w.flag("alwaysOnTop");
         if (!on) return commands::error(on.error());
         // Capturing `on` by reference works because apply() runs the operation before it returns.
         // The flag is read ahead of the label, so a call with both wrong reports the flag.
         return w.apply([&](const std::string& l) { return w.windows().set_always_on_top(l, *on); });
       }},
      {"set_skip_taskbar",
       [](WindowCall& w) -> CommandResult {
         auto skip = w.flag("skip");
         if (!skip) return commands::error(skip.error());
         // The flag is handed over as sent: true asks for the window to be skipped, so it must not
         // be inverted on the way.
         return w.apply([&](const std::string& l) { return w.windows().set_skip_taskbar(l, *skip); });
       }},
      {"set_ignore_cursor_events",
       [](WindowCall& w) -> CommandResult {
         auto ignore = w.flag("ignore");
         if (!ignore) return commands::error(ignore.error());
         return w.apply([&](const std::string& l) { return w.windows().set_ignore_cursor_events(l, *ignore); });
       }},
  };
  return table;
}

}  // namespace

// The name comes from the list position, counted from 0, so it is no lasting identity: if the
// platform lists its monitors in another order, the same monitor gets another name.
json monitor_json(const platform::Monitor& monitor, size_t index) {
  const auto& b = monitor.bounds;
  const auto& a = monitor.work_area;
  return {{"name", "monitor-" + std::to_string(index)},
          {"position", point_json(b.x, b.y)},
          {"size", size_json(b.width, b.height)},
          {"workArea", {{"position", point_json(a.x, a.y)}, {"size", size_json(a.width, a.height)}}},
          {"scaleFactor", monitor.scale}};
}

// The match is on the exact command text, the part after the bar in the page's call. A new command
// needs only an entry in the table.
CommandResult WindowService::answer(const app::ShellCall& call) {
  const auto& table = routes();
  auto route = table.find(call.command);
  if (route == table.end()) return commands::error("command " + call.command + " is not a command of the window service");
  WindowCall window_call(app_, call);
  return route->second(window_call);
}

void WindowService::handle(app::ShellCall call) {
  if (app_.ui().is_ui_thread()) {
    call.reply(answer(call));
    return;
  }
  // The task owns the call, so arguments and reply channel live until it has run. If it is
  // destroyed without running, the router's reply guard goes with it and still answers the page.
  // The service itself is held by a bare pointer and must outlive the task.
  app_.ui().post([this, call = std::move(call)]() { call.reply(answer(call)); });
}

}  // namespace velnor::bridge
