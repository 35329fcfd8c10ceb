// The input threads (keyboard and mouse hooks, the selection listener and the
// pipeline listeners) and HOOK_APP_HANDLE, the application handle they reach
// the windows through. The threads themselves are not built yet: each start
// function says so in the log and hands back an idle receiver.
#pragma once

#include <string>
#include <vector>

namespace velnor::app {
class AppHandle;
}

namespace velnor::hooks {

// The receiving end of one input source's event channel.
struct HookEventReceiver {
  std::string source;
  bool running = false;
};

// Fills HOOK_APP_HANDLE once; a later call keeps the first handle (false).
bool set_hook_app_handle(app::AppHandle& app);
// The handle, or nullptr before setup filled it.
app::AppHandle* hook_app_handle();

HookEventReceiver start_keyboard_hook_threads(const std::vector<std::string>& trigger_keys);
HookEventReceiver start_mouse_hook_threads();
HookEventReceiver spawn_uia_thread();
void start_pipeline_listeners(HookEventReceiver keyboard, HookEventReceiver mouse, HookEventReceiver selection);

}  // namespace velnor::hooks
