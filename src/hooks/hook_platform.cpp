/*
 * Looks up the application handle on every call, so both pointers stay null until setup has filled
 * it.
 */
#include "hooks/hook_platform.h"

#include "app/app_handle.h"
#include "logging/thread_guard.h"

namespace velnor::hooks {

platform::Platform* hook_platform() {
  auto* app = hook_app_handle();
  return app ? &app->platform() : nullptr;
}

platform::InputHooks* hook_input() {
  auto* p = hook_platform();
  return p ? p->input : nullptr;
}

}  // namespace velnor::hooks
