// The host's log: one call per line, a level and a target ("velnor_lib::…").
#pragma once

#include <string>
#include <string_view>

namespace velnor::log {

enum class Level { Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view kRootTarget = "velnor_lib";

// True when a line of this level and target would be written.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }

}  // namespace velnor::log
