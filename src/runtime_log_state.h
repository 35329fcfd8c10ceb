// The log level in force, where it came from, and what went wrong reading it.
#pragma once

#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace velnor {

enum class LogLevel { Off, Info, Debug };
enum class LogLevelSource { LocalSetting, ReleaseDefault };

struct LogLevelRecord {
  std::optional<LogLevel> configured;
  LogLevel effective = LogLevel::Info;
  LogLevelSource source = LogLevelSource::ReleaseDefault;
  std::string local_store_path;
  std::optional<std::string> local_store_error;
};

// Shared between the log filter, setup and the log-level commands.
class RuntimeLogState {
 public:
  explicit RuntimeLogState(LogLevelRecord record) : record_(std::move(record)) {}
  LogLevelRecord get() const {
    std::shared_lock lock(mutex_);
    return record_;
  }
  void set(LogLevelRecord record) {
    std::unique_lock lock(mutex_);
    record_ = std::move(record);
  }

 private:
  mutable std::shared_mutex mutex_;
  LogLevelRecord record_;
};

}  // namespace velnor
