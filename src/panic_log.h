// The panic hook: an exception that escapes a guarded body or a command
// handler, a fatal start-up failure, or a fatal signal is recorded in
// panic.log and on standard error.
#pragma once

#include <string_view>

namespace velnor::panic {

// Installs the hook (terminate handler and fatal-signal handlers).
void install_hook();
bool hook_installed();
// Records one panic with its message and, where known, the place it came from.
void report(std::string_view message, std::string_view location = {});

// Ends the process with status 101 after reporting `message` (through the
// hook once it is installed, on standard error only before that).
[[noreturn]] void fatal(std::string_view message);

}  // namespace velnor::panic
