// Reading and changing the log level: the stored `local.app.logLevel`, the
// release default, setup's start-up lines and the runtime change command.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "logging/runtime_log_state.h"
#include "support/result.h"

namespace velnor {

// "off", "info" or "debug" exactly; nullopt for any other text.
std::optional<LogLevel> parse_log_level(std::string_view text);
std::string_view log_level_name(LogLevel level);
// "debug-build-default", "release-default", "build-override", "local-setting".
std::string_view log_level_source_name(LogLevelSource source);

// Reads `local.app.logLevel` from local.json in the config folder; never
// fails: a missing file or key is the default, other problems are recorded
// as the local store error.
LogLevelRecord read_startup_log_level();
// The same for a given local.json.
LogLevelRecord read_log_level_file(const std::filesystem::path& path);

// Setup's log-level step: puts the effective level in force as the process's
// maximum and writes the start-up lines about the log configuration.
void apply_startup_log_level(const RuntimeLogState& state);

// Changes the level at once (the web UI stores it in local.json itself).
// Fails with "invalid local.app.logLevel: {level}" for anything but
// "off", "info" or "debug".
Result<LogLevelRecord> set_runtime_log_level(RuntimeLogState& state, std::string_view level);

}  // namespace velnor
