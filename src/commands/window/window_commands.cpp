// The window commands of the web UI: lifecycle records, showing and hiding
// without activation, the panel near the cursor, pins and topmost, and the
// frame compatibility report.
#include "commands/command_handlers.h"
#include "commands/window/panel_near_cursor.h"
#include "commands/window/window_compat.h"
#include "commands/window/window_lifecycle.h"
#include "commands/window/window_pins.h"
#include "commands/window/window_visibility.h"

namespace velnor::commands {
namespace {

using namespace velnor::window;

// An absent argument and a value that does not parse both come back as nullopt, so the window
// functions see one single form of "no intent given". The presence test comes first because the
// key is then fetched with at(), which needs it to exist.
std::optional<WindowOpenIntent> open_intent_arg(const CommandCall& call) {
  if (!call.has("openIntent")) return std::nullopt;
  auto parsed = parse_open_intent(call.args.at("openIntent"));
  return parsed ? std::optional(*parsed) : std::nullopt;  // the dispatcher already refused anything else
}

// Turns an outcome without a value into the reply: the error text on failure, JSON null on
// success.
CommandResult answer(const Outcome<>& done) {
  if (!done) return error(done.error());
  return json(nullptr);
}

// Same rule for calls that yield a lifecycle record, except that success sends the record itself,
// so the page gets the window's new state without a second command.
CommandResult answer(const Result<WindowLifecycleRecord>& record) {
  if (!record) return error(record.error());
  return to_json(*record);
}

// Pairs reading a window's record with hiding on condition. The page passes back the version and
// intent it last saw, and both go on to the hide call as its expectation.
void register_lifecycle_commands(HandlerTable& table) {
  table.bind("get_window_lifecycle_state", [](CommandCall& call) -> CommandResult {
    return to_json(read_window_lifecycle(call.app, call.get<std::string>("label")));
  });
  table.bind("hide_window_if_lifecycle_current", [](CommandCall& call) -> CommandResult {
    // The intent is parsed before the window is touched, so a text that names no intent ends the
    // command with the parser's error.
    auto intent = parse_lifecycle_intent(call.args.at("expectedIntent"));
    if (!intent) return error(intent.error());
    auto hidden = hide_window_if_lifecycle_current(call.app, call.get<std::string>("label"),
                                                   call.get<uint64_t>("expectedVersion"), *intent);
    if (!hidden) return error(hidden.error());
    // The value inside the result is the reply, kept apart from the error path above: a call that
    // succeeded can still report its own answer.
    return json(*hidden);
  });
}

// Handlers here only unpack arguments and pass them on. An omitted topmost stays an empty optional
// instead of becoming false, so the callee can tell "not stated" from "not topmost".
void register_visibility_commands(HandlerTable& table) {
  table.bind("show_window_no_activate", [](CommandCall& call) -> CommandResult {
    return answer(show_window_no_activate(call.app, call.get<std::string>("label"), call.opt<bool>("topmost"),
                                          open_intent_arg(call)));
  });
  table.bind("hide_window", [](CommandCall& call) -> CommandResult {
    return answer(hide_window(call.app, call.get<std::string>("label")));
  });
  table.bind("activate_window", [](CommandCall& call) -> CommandResult {
    return answer(activate_window(call.app, call.get<std::string>("label")));
  });
  table.bind("set_window_no_activate", [](CommandCall& call) -> CommandResult {
    return answer(set_window_no_activate(call.app, call.get<std::string>("label")));
  });
}

// Only x and y are mandatory for the panel. Target point and panel size stay empty when omitted,
// while missing offsets become 0 and a missing keepPosition becomes false.
void register_placement_commands(HandlerTable& table) {
  table.bind("show_translation_near_cursor", [](CommandCall& call) -> CommandResult {
    NearCursorRequest request;
    auto& p = request.placement;
    p.cursor = {call.get<int32_t>("x"), call.get<int32_t>("y")};
    p.target_x = call.opt<int32_t>("targetX");
    p.target_y = call.opt<int32_t>("targetY");
    p.panel_width = call.opt<int32_t>("panelWidth");
    p.panel_height = call.opt<int32_t>("panelHeight");
    p.offset_x = call.opt<int32_t>("offsetX").value_or(0);
    p.offset_y = call.opt<int32_t>("offsetY").value_or(0);
    request.keep_position = call.opt<bool>("keepPosition").value_or(false);
    request.open_intent = open_intent_arg(call);
    return answer(show_translation_near_cursor(call.app, request));
  });
  table.bind("get_cursor_position", [](CommandCall& call) -> CommandResult {
    auto p = cursor_position(call.app);
    // The reply is a two-element array in the order x, y: a cursor at 120, 80 is sent as [120,80],
    // not as an object with named keys.
    return json::array({p.x, p.y});
  });
  table.bind("get_window_defaults", [](CommandCall&) -> CommandResult { return window_defaults(); });
}

// The pin and auto-hide setters give no result to check, so they answer null directly. Changing
// topmost can fail and therefore goes through answer().
void register_pin_commands(HandlerTable& table) {
  table.bind("set_translation_pinned", [](CommandCall& call) -> CommandResult {
    set_translation_pinned(call.app, call.get<bool>("pinned"));
    return json(nullptr);
  });
  table.bind("get_translation_pinned", [](CommandCall& call) -> CommandResult {
    return json(translation_pinned(call.app));
  });
  table.bind("set_ocr_pinned", [](CommandCall& call) -> CommandResult {
    set_ocr_pinned(call.app, call.get<bool>("pinned"));
    return json(nullptr);
  });
  table.bind("get_ocr_pinned", [](CommandCall& call) -> CommandResult { return json(ocr_pinned(call.app)); });
  table.bind("set_ocr_auto_hide", [](CommandCall& call) -> CommandResult {
    set_ocr_auto_hide(call.app, call.get<bool>("enabled"));
    return json(nullptr);
  });
  table.bind("set_window_topmost", [](CommandCall& call) -> CommandResult {
    return answer(set_window_topmost(call.app, call.get<std::string>("label"), call.get<bool>("topmost")));
  });
}

}  // namespace

// The one function of these that is visible outside the unnamed namespace. A new group of handlers
// has to be called from here, or its commands are never bound.
void register_window_commands(HandlerTable& table) {
  register_lifecycle_commands(table);
  register_visibility_commands(table);
  register_placement_commands(table);
  register_pin_commands(table);
  table.bind("debug_windows_compat", [](CommandCall& call) -> CommandResult {
    return windows_compat_report(call.app);
  });
}

}  // namespace velnor::commands
