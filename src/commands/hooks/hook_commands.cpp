// Commands of the input hooks: start, stop and status of the hook threads,
// the mouse shortcuts and mouse-button capture, gesture pausing, and the
// cursor, window and process queries.
#include "commands/command_handlers.h"
#include "hooks/capsule_hooks_config.h"
#include "hooks/cursor_info.h"
#include "hooks/gesture_state_machine/gesture_state_machine.h"
#include "hooks/hook_threads.h"
#include "hooks/keyboard/keyboard_hook.h"
#include "hooks/mouse/mouse_shortcuts.h"
#include "hooks/raw_input/raw_input_listener.h"
#include "logging/logging.h"

namespace velnor::commands {
namespace {

constexpr std::string_view kTarget = "velnor_lib::commands::hooks";

CommandResult nothing() { return json(nullptr); }

void bind_lifecycle(HandlerTable& table) {
  table.bind("start_capsule_hooks", [](CommandCall&) -> CommandResult {
    const auto config = hooks::stored_capsule_hooks_config();
    // Without a stored configuration the hooks still start, with an empty list of trigger keys.
    hooks::start_input_hooks(config ? config->trigger_keys : std::vector<std::string>{});
    return nothing();
  });
  table.bind("stop_capsule_hooks", [](CommandCall&) -> CommandResult {
    hooks::stop_input_hooks();
    return nothing();
  });
  table.bind("debug_hooks_status", [](CommandCall&) -> CommandResult { return hooks::hooks_status(); });
  table.bind("debug_modifier_state", [](CommandCall&) -> CommandResult { return hooks::debug_modifier_state(); });
  table.bind("pause_gesture_matching", [](CommandCall&) -> CommandResult {
    // Only a shared flag changes here. This handler does not stop the hook threads, so resuming
    // needs no new start.
    hooks::gesture_paused().store(true);
    return nothing();
  });
  table.bind("resume_gesture_matching", [](CommandCall&) -> CommandResult {
    hooks::gesture_paused().store(false);
    return nothing();
  });
}

void bind_mouse_shortcuts(HandlerTable& table) {
  table.bind("set_mouse_shortcuts", [](CommandCall& call) -> CommandResult {
    // A refused list comes back as the command's error, with the text that
    // set_active_mouse_shortcuts gives.
    auto done = hooks::set_active_mouse_shortcuts(call.get<std::vector<std::string>>("shortcuts"));
    if (!done) return error(done.error());
    return nothing();
  });
  table.bind("start_mouse_capture", [](CommandCall&) -> CommandResult {
    log::debug(kTarget, "[hooks] start_mouse_capture called");
    // Both flags are raised before the listener is ensured, so a listener that starts here finds
    // shortcuts paused and capture on from its first event.
    hooks::shortcuts_paused().store(true);
    hooks::capture_mode().store(true);
    hooks::ensure_raw_input_listener();
    log::debug(kTarget, "[hooks] start_mouse_capture done: PAUSED=true");
    return nothing();
  });
  table.bind("stop_mouse_capture", [](CommandCall&) -> CommandResult {
    log::debug(kTarget, "[hooks] stop_mouse_capture called");
    // Takes the start apart with the shortcuts released last: they stay paused until capture is
    // off and the call that stops the listener has returned.
    hooks::capture_mode().store(false);
    hooks::stop_raw_input_listener();
    hooks::shortcuts_paused().store(false);
    log::debug(kTarget, "[hooks] stop_mouse_capture done: PAUSED=false");
    return nothing();
  });
  table.bind("start_mouse_shortcut_listener", [](CommandCall&) -> CommandResult {
    // Raised before the listener is ensured, so a newly started one already finds shortcuts
    // enabled.
    hooks::shortcut_listener_enabled().store(true);
    hooks::ensure_raw_input_listener();
    return nothing();
  });
  // Besides lowering the flag and asking the listener to stop, this replaces the active shortcuts
  // with an empty list. Starting the listener again does not bring them back: set_mouse_shortcuts
  // has to be called again.
  table.bind("stop_mouse_shortcut_listener", [](CommandCall&) -> CommandResult {
    hooks::shortcut_listener_enabled().store(false);
    hooks::stop_raw_input_listener();
    (void)hooks::set_active_mouse_shortcuts({});
    return nothing();
  });
}

void bind_queries(HandlerTable& table) {
  table.bind("get_cursor_info", [](CommandCall& call) -> CommandResult {
    return hooks::to_json(hooks::get_cursor_info(call.app.platform()));
  });
  table.bind("get_cursor_info_for_point", [](CommandCall& call) -> CommandResult {
    // Works on the point the caller names instead of asking for the cursor's own. Both coordinates
    // are read as signed 32-bit numbers, so negative ones can be passed.
    return hooks::to_json(hooks::get_cursor_info_for_point(call.app.platform(), call.get<int32_t>("x"), call.get<int32_t>("y")));
  });
  table.bind("get_foreground_process", [](CommandCall& call) -> CommandResult {
    return json(hooks::get_foreground_process(call.app.platform()));
  });
}

}  // namespace

// The three groups bind different command names, so their order here does not matter.
void register_hook_commands(HandlerTable& table) {
  bind_lifecycle(table);
  bind_mouse_shortcuts(table);
  bind_queries(table);
}

}  // namespace velnor::commands
