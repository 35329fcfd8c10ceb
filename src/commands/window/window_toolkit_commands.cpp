// Window commands of the toolkit: the light window's placement, sizes and
// frame state, acrylic and webview backgrounds, UI-thread move checks, the
// native drag and its probe, and the small
// application commands (quit, restart, data folder, temporary files).
#include "commands/command_handlers.h"
#include "commands/window/acrylic.h"
#include "commands/window/app_control.h"
#include "commands/window/light_window.h"
#include "commands/window/window_drag.h"
#include "commands/window/window_factory.h"
#include "commands/window/window_frame.h"
#include "commands/window/window_moves.h"
#include "commands/window/window_sizing.h"
#include "logging/logging.h"
#include "support/temp_files.h"

namespace velnor::commands {
namespace {

using namespace velnor::window;

// Success carries no data, so the caller gets JSON null; a failure passes its error on as the
// command's error.
CommandResult answer(const Outcome<>& done) {
  if (!done) return error(done.error());
  return json(nullptr);
}

// For results that carry a value. `to_json` is also looked up through the namespace of T when the
// template is instantiated, so a new result type needs a `to_json(const T&)` returning json beside
// it, and no change here.
template <class T>
CommandResult answer(const Result<T>& value) {
  if (!value) return error(value.error());
  return to_json(*value);
}

uint8_t byte_arg(const CommandCall& call, std::string_view key) { return call.get<uint8_t>(key); }

// `a` and `b` are the argument names of the two offsets, which differ between the move check and
// the resize check. HealthCheckArgs is filled by position and both offsets are int32_t, so
// swapping them would still compile.
HealthCheckArgs health_args(const CommandCall& call, std::string_view a, std::string_view b) {
  return HealthCheckArgs{call.opt<std::string>("label"), call.opt<uint32_t>("steps"), call.opt<uint64_t>("intervalMs"),
                         call.opt<int32_t>(a), call.opt<int32_t>(b)};
}

// The bound strings are the names that callers use, and the `get` keys are the argument names they
// send; renaming either one breaks those callers.
void register_placement_and_frame(HandlerTable& table) {
  table.bind("position_and_show_light_window", [](CommandCall& call) -> CommandResult {
    // Size comes before position. All four are doubles, so the compiler would not notice a changed
    // order.
    return answer(position_and_show_light_window(call.app, call.get<std::string>("label"), call.get<double>("width"),
                                                 call.get<double>("height"), call.get<double>("x"),
                                                 call.get<double>("y")));
  });
  table.bind("auto_resize_height", [](CommandCall& call) -> CommandResult {
    return answer(auto_resize_height(call.app, call.get<std::string>("label"), call.get<double>("toHeight")));
  });
  table.bind("animate_window_size", [](CommandCall& call) -> CommandResult {
    // The call waits for the UI thread's answer and then for the worker that posts the steps, so
    // it relies on the handler running off the UI thread. The reply means that the steps are
    // posted, not that the window has reached its size.
    return answer(animate_window_size(call.app, call.get<std::string>("label"), call.get<double>("toWidth"),
                                      call.get<double>("toHeight"), call.get<uint64_t>("durationMs")));
  });
  table.bind("get_window_frame_state", [](CommandCall& call) -> CommandResult {
    return answer(get_window_frame_state(call.app, call.get<std::string>("label")));
  });
  table.bind("toggle_window_maximize", [](CommandCall& call) -> CommandResult {
    return answer(toggle_window_maximize(call.app, call.get<std::string>("label")));
  });
}

// The tint command names its window through `label`, the light window command needs no name, and
// the two webview commands act on `call.caller`, the window the call came from.
void register_backgrounds(HandlerTable& table) {
  table.bind("set_acrylic_tint", [](CommandCall& call) -> CommandResult {
    // The channels go in as r, g, b, a, each read as a uint8_t; since the types are equal, only
    // the order keeps them apart.
    return answer(set_acrylic_tint(call.app, call.get<std::string>("label"), byte_arg(call, "r"), byte_arg(call, "g"),
                                   byte_arg(call, "b"), byte_arg(call, "a")));
  });
  table.bind("set_light_window_acrylic", [](CommandCall& call) -> CommandResult {
    return answer(set_light_window_acrylic(call.app, call.get<bool>("enabled")));
  });
  table.bind("set_webview_background", [](CommandCall& call) -> CommandResult {
    return answer(set_webview_background(call.app, call.caller, byte_arg(call, "r"), byte_arg(call, "g"),
                                         byte_arg(call, "b"), byte_arg(call, "a")));
  });
  table.bind("make_webview_transparent", [](CommandCall& call) -> CommandResult {
    return answer(make_webview_transparent(call.app, call.caller));
  });
}

void register_movement(HandlerTable& table) {
  table.bind("debug_window_move_health_check", [](CommandCall& call) -> CommandResult {
    // The dispatch lives on this handler's stack, so the check may use it only until it returns.
    // The resize check below is under the same rule.
    AppUiDispatch dispatch(call.app.ui());
    return answer(debug_window_move_health_check(call.app, dispatch, health_args(call, "offsetX", "offsetY")));
  });
  table.bind("debug_window_resize_health_check", [](CommandCall& call) -> CommandResult {
    AppUiDispatch dispatch(call.app.ui());
    return answer(
        debug_window_resize_health_check(call.app, dispatch, health_args(call, "offsetWidth", "offsetHeight")));
  });
  table.bind("start_window_drag", [](CommandCall& call) -> CommandResult {
    return answer(start_window_drag(call.app, call.caller));
  });
  table.bind("debug_window_drag_perf_probe", [](CommandCall& call) -> CommandResult {
    // `strategy` is optional and goes on as given; no default is chosen here.
    return answer(start_drag_perf_probe(call.app, call.caller, call.opt<std::string>("strategy")));
  });
}

// quit_app and restart_app give no result to pass on, so their handlers answer null themselves;
// the others go through `answer`.
void register_application(HandlerTable& table) {
  table.bind("quit_app", [](CommandCall& call) -> CommandResult {
    quit_app(call.app);
    return json(nullptr);
  });
  table.bind("restart_app", [](CommandCall& call) -> CommandResult {
    restart_app(call.app);
    return json(nullptr);
  });
  table.bind("open_app_data_dir", [](CommandCall& call) -> CommandResult { return answer(open_app_data_dir(call.app)); });
  table.bind("delete_temp_file", [](CommandCall& call) -> CommandResult {
    return answer(temp::delete_temp_file(call.get<std::string>("path")));
  });
  table.bind("show_main_window", [](CommandCall& call) -> CommandResult {
    return answer(show_main_window_recorded(call.app));
  });
}

}  // namespace

// Adds the commands of all four groups to one table. Each group binds its own distinct names, so
// the order of the calls does not matter; a new command belongs in one of the groups, or in a new
// one called from here.
void register_window_toolkit_commands(HandlerTable& table) {
  register_placement_and_frame(table);
  register_backgrounds(table);
  register_movement(table);
  register_application(table);
}

}  // namespace velnor::commands
