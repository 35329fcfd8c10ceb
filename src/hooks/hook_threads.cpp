/*
 * Starts and stops the input sources as a group. Each source's start returns the receiving end of
 * its trigger channel, and the three receivers are then moved into the pipeline listeners.
 * Stopping covers the keyboard, mouse and selection sources; shutdown does the same first, then
 * ends the raw input thread and the session cleanup, and joins the pipeline threads last.
 */
#include "hooks/hook_threads.h"

#include "hooks/capsule_hooks_config.h"
#include "hooks/keyboard/keyboard_hook.h"
#include "hooks/mouse/mouse_hook.h"
#include "hooks/mouse/mouse_shortcuts.h"
#include "hooks/pipeline/pipeline.h"
#include "hooks/selection_session/selection_session_manager.h"
#include "hooks/uia/selection_listener.h"
#include "hooks/raw_input/raw_input_listener.h"
#include "logging/thread_guard.h"

namespace velnor::hooks {

// The qualified name reaches the function in the outer namespace; unqualified, this would call
// itself.
bool set_hook_app_handle(app::AppHandle& app) { return velnor::set_hook_app_handle(app); }

app::AppHandle* hook_app_handle() { return velnor::hook_app_handle(); }

void start_pipeline_listeners(TriggerReceiver keyboard, TriggerReceiver mouse, TriggerReceiver selection) {
  start_pipeline_threads(std::move(keyboard), std::move(mouse), std::move(selection));
}

void start_input_hooks(const std::vector<std::string>& trigger_keys) {
  selection_session_manager();  // the mouse hook reports its gestures to it
  auto keyboard = start_keyboard_hook_threads(build_trigger_slots(trigger_keys));
  auto mouse = start_mouse_hook_threads();
  auto selection = spawn_uia_thread();
  start_pipeline_listeners(std::move(keyboard), std::move(mouse), std::move(selection));
}

void stop_input_hooks() {
  stop_keyboard_hook_thread();
  stop_mouse_hook_thread();
  stop_uia_listener();
}

void shutdown_input_hooks() {
  stop_input_hooks();
  stop_raw_input_thread();
  shutdown_uia_listener();
  stop_selection_session_cleanup();
  join_all_pipeline_threads();
}

json hooks_status() {
  // Without a stored configuration the config field is still present, as JSON null.
  const auto config = stored_capsule_hooks_config();
  return json{{"keyboard_hook", keyboard_hook_running()},
              {"mouse_hook", mouse_hook_running()},
              {"mouse_shortcuts", active_mouse_shortcuts()},
              {"config", config ? to_json(*config) : json(nullptr)}};
}

}  // namespace velnor::hooks
