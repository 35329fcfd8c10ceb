// Line formats of the two log outputs and the small text rules every module
// uses when it logs: the short target, user-name masking in paths, the
// sensitive-text rule and the debug-verbosity environment flags.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "logging/logging.h"

namespace velnor::log {

// The target column: "webview" stays; "webview:…@…/name-HASH.js:l:c" becomes
// "webview/name"; any other target keeps the part after its last "::".
std::string shorten_log_target(std::string_view target);

// Replaces the user-name folder of home paths with "<user>": Windows
// "\Users\name\…" (any letter case; without a later backslash the rest of the
// text is dropped), "/home/name/…" and the home folder "/root".
std::string redact_user_path(std::string_view text);
// True when redact_user_path would change the text (cheap pre-check).
bool contains_user_path(std::string_view text);

// Captured text never reaches a log line: always the empty text.
std::string sensitive_text(std::string_view text);

// On only for exactly "1", "on", "ON", "true" or "TRUE"; reads the
// environment at every call.
bool debug_flag_enabled(const char* variable);

// The four verbosity switches, each read once on first use.
enum class DebugFlag { MouseVerbose, GestureVerbose, UiaVerbose, SelectionVerbose };
std::string_view debug_flag_variable(DebugFlag flag);
bool debug_flag(DebugFlag flag);

using Clock = std::chrono::system_clock;

// "YYYY-MM-DD HH:MM:SS.mmm LEVEL target message\n" in local time (UTC when
// the offset is unknown); the level padded to five characters.
void append_file_line(std::string& out, Clock::time_point time, Level level, std::string_view target,
                      std::string_view message);
// "HH:MM:SS.mmm LEVEL target message\n", optionally with ANSI styles.
void append_stdout_line(std::string& out, Clock::time_point time, Level level, std::string_view target,
                        std::string_view message, bool styled);

std::string format_file_line(Clock::time_point time, Level level, std::string_view target,
                             std::string_view message);
std::string format_stdout_line(Clock::time_point time, Level level, std::string_view target,
                               std::string_view message, bool styled);

}  // namespace velnor::log

namespace velnor {
// The logging helpers used across the host, by their plain names.
using log::debug_flag_enabled;
using log::redact_user_path;
using log::sensitive_text;
using log::shorten_log_target;
}  // namespace velnor
