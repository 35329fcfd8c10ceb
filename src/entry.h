// The process entry: builds the application context on its own thread,
// fixes the product directory name, records the launch and hands over to run.
#pragma once

#include <functional>

#include "context/app_context.h"

namespace velnor {

inline constexpr size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr const char* kContextPanicLine = "the generated application context panicked during creation\n";

// Runs `build` on a thread with an 8 MiB stack; a failure inside it ends the
// process with status 101 and one line on standard error.
AppContext build_context_on_large_stack(const std::function<AppContext()>& build);

// The main routine; `run_app` is the library entry (run) in the program.
int main_routine(int argc, char** argv, const std::function<AppContext()>& build,
                 const std::function<int(AppContext)>& run_app);

}  // namespace velnor
