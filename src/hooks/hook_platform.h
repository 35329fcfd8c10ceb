// The platform facilities of the input threads, reached through
// HOOK_APP_HANDLE; all null before setup filled it.
#pragma once

#include "platform/input_hooks.h"
#include "platform/platform.h"

namespace velnor::hooks {

platform::Platform* hook_platform();
platform::InputHooks* hook_input();

}  // namespace velnor::hooks
