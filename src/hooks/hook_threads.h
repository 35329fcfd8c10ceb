// The input threads (keyboard and mouse hooks, the selection listener and the
// pipeline listeners) as start-up and the hook commands start and stop them,
// and HOOK_APP_HANDLE, the application handle they reach the windows through.
#pragma once

#include <string>
#include <vector>

#include "hooks/pipeline_trigger.h"

namespace velnor::app {
class AppHandle;
}

namespace velnor::hooks {

// Fills HOOK_APP_HANDLE once; a later call keeps the first handle (false).
bool set_hook_app_handle(app::AppHandle& app);
// The handle, or nullptr before setup filled it.
app::AppHandle* hook_app_handle();

// Starts the three pipeline listeners (keyboard, mouse, selection listener).
void start_pipeline_listeners(TriggerReceiver keyboard, TriggerReceiver mouse, TriggerReceiver selection);

// The start order of start-up and `start_capsule_hooks`: trigger slots from
// the configuration's keys, keyboard hook, mouse hook, selection listener,
// pipeline listeners.
void start_input_hooks(const std::vector<std::string>& trigger_keys);
// Stops the keyboard and mouse hooks and the selection listener (each stop
// wakes its thread and waits for it).
void stop_input_hooks();
// Stops every input thread before the platform goes away.
void shutdown_input_hooks();

// {keyboard_hook, mouse_hook, mouse_shortcuts, config}
json hooks_status();

}  // namespace velnor::hooks
