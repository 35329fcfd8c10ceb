// The library entry: prepares the process, registers the states and shell
// services in their order, installs the dispatcher and runs the event loop.
#pragma once

#include "context/app_context.h"

namespace velnor {

// Does not return while the application runs; answers the exit status.
int run(AppContext context);

// The shell services, in the order they are registered.
const std::vector<const char*>& shell_service_order();

}  // namespace velnor
