/*
 * Maps level names to values and back, and builds the startup record from local.json. Each early
 * return leaves the level at the record's defaults; a bad path, a failed load or an invalid value
 * also leaves an error text.
 */
#include "log_level.h"

#include "settings_read.h"
#include "storage_layout.h"

namespace velnor {

std::optional<LogLevel> parse_log_level(std::string_view text) {
  if (text == "off") return LogLevel::Off;
  if (text == "info") return LogLevel::Info;
  if (text == "debug") return LogLevel::Debug;
  return std::nullopt;
}

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Off:
      return "off";
    case LogLevel::Debug:
      return "debug";
    default:
      return "info";
  }
}

LogLevelRecord read_startup_log_level() {
  LogLevelRecord record;
  auto path = storage::check_store_file_name("local.json");
  if (!path) {
    record.local_store_error = path.error();
    return record;
  }
  record.local_store_path = path->string();
  auto file = settings::load_store_file(*path);
  if (!file) {
    record.local_store_error = file.error();
    return record;
  }
  // A load without content is not an error: the path stays recorded and the defaults apply.
  if (!file->has_value()) return record;
  auto value = settings::read_store_key(**file, "local.app.logLevel");
  if (!value) return record;
  // A value that is not a string fails like an unknown name: 5 gives "invalid local.app.logLevel:
  // 5".
  auto level = value->is_string() ? parse_log_level(value->get<std::string>()) : std::nullopt;
  if (!level) {
    record.local_store_error = "invalid local.app.logLevel: " + value->dump();
    return record;
  }
  record.configured = level;
  record.effective = *level;
  record.source = LogLevelSource::LocalSetting;
  return record;
}

}  // namespace velnor
