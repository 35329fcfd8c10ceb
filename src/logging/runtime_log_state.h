// The log level in force, where it came from, and what went wrong reading it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "logging/logging.h"
#include "support/json.h"

namespace velnor {

// The levels a user can choose: "off", "info", "debug".
enum class LogLevel { Off, Info, Debug };
// Where the effective level came from. This program produces only
// ReleaseDefault and LocalSetting.
enum class LogLevelSource { DebugBuildDefault, ReleaseDefault, BuildOverride, LocalSetting };

// Level-cell value of a level: off 0, info 3, debug 4.
inline uint8_t level_cell_value(LogLevel level) {
  switch (level) {
    case LogLevel::Off:
      return static_cast<uint8_t>(log::LevelFilter::Off);
    case LogLevel::Debug:
      return static_cast<uint8_t>(log::LevelFilter::Debug);
    case LogLevel::Info:
      break;
  }
  return static_cast<uint8_t>(log::LevelFilter::Info);
}

// One snapshot of the state; as JSON it is the `LogLevelInfo` answer.
struct LogLevelRecord {
  std::optional<LogLevel> configured;  // none: nothing valid configured
  LogLevel effective = LogLevel::Info;
  LogLevelSource source = LogLevelSource::ReleaseDefault;
  std::optional<std::string> local_store_path;
  std::optional<std::string> local_store_error;
};

// {effectiveLevel, levelSource, configuredLevel, localStorePath, localStoreError}
void to_json(json& out, const LogLevelRecord& record);

// Shared between the log filter (the level cell only, read without a lock),
// setup and the log-level commands.
class RuntimeLogState {
 public:
  explicit RuntimeLogState(LogLevelRecord record)
      : cell_(std::make_shared<log::LevelCell>(level_cell_value(record.effective))), record_(std::move(record)) {}

  // A copy of the record; never fails.
  LogLevelRecord get() const {
    std::shared_lock lock(mutex_);
    return record_;
  }
  // Replaces the record only.
  void set(LogLevelRecord record) {
    std::unique_lock lock(mutex_);
    record_ = std::move(record);
  }
  // Puts a new level in force: the record, the level cell and the process's
  // maximum level change together, under the write lock.
  void apply(LogLevelRecord record) {
    std::unique_lock lock(mutex_);
    uint8_t value = level_cell_value(record.effective);
    record_ = std::move(record);
    cell_->store(value, std::memory_order_relaxed);
    log::set_max_level(static_cast<log::LevelFilter>(value));
  }
  const std::shared_ptr<log::LevelCell>& level_cell() const { return cell_; }

 private:
  std::shared_ptr<log::LevelCell> cell_;
  mutable std::shared_mutex mutex_;
  LogLevelRecord record_;
};

}  // namespace velnor
