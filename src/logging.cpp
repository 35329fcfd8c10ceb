/*
 * Writes log lines to stderr, one at a time under a mutex, and drops Debug and Trace.
 */
#include "logging.h"

#include <cstdio>
#include <mutex>

namespace velnor::log {

bool enabled(Level level, std::string_view) { return level <= Level::Info; }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // Indexed by the Level value, so the order must match the enum.
  static constexpr const char* kNames[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  std::fprintf(stderr, "[%s][%.*s] %.*s\n", kNames[static_cast<int>(level)], static_cast<int>(target.size()),
               target.data(), static_cast<int>(message.size()), message.data());
}

}  // namespace velnor::log
