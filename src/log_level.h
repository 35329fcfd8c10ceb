// Reading and changing the log level: the stored `local.app.logLevel`, the
// release default, and the commands that report and change it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime_log_state.h"

namespace velnor {

// "off", "info" or "debug"; nullopt for any other text.
std::optional<LogLevel> parse_log_level(std::string_view text);
std::string_view log_level_name(LogLevel level);

// Reads `local.app.logLevel` from local.json; never fails (errors are recorded).
LogLevelRecord read_startup_log_level();

}  // namespace velnor
