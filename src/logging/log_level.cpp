/*
 * Decides the log level at startup and changes it at run time. read_startup_log_level finds
 * local.json, and read_log_level_file reads it into a record that holds the level, its source and
 * any error; apply_startup_log_level then sets the logger's limit from the record in
 * RuntimeLogState and reports it. set_runtime_log_level replaces that record later. Reading
 * problems are not returned as failures: they are stored in the record, which then keeps its
 * default level.
 */
#include "logging/log_level.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "store/settings_read.h"
#include "paths/storage_layout.h"
#include "support/text.h"
#include "support/json_limits.h"

namespace velnor {
namespace {

constexpr std::string_view kLevelKey = "local.app.logLevel";

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

std::string configured_text(const std::optional<LogLevel>& level) {
  return level ? std::string(log_level_name(*level)) : std::string("none");
}

// The whole file, nullopt when it does not exist, or the read error.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread during
  // the read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a success with an empty optional, which callers can tell apart from an
    // empty file and from a read error.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(storage::os_error_text(errno));
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(storage::os_error_text(err));
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

// The parser's message without its "[json.exception.…] " prefix.
std::string parse_error_text(const json::parse_error& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    // Searching for "] " removes the bracketed identifier only; a message of another shape is kept
    // whole.
    if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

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
    // There is no default case, so a compiler that checks enum switches can point out a level
    // added later.
    case LogLevel::Info:
      break;
  }
  return "info";
}

std::string_view log_level_source_name(LogLevelSource source) {
  switch (source) {
    case LogLevelSource::DebugBuildDefault:
      return "debug-build-default";
    case LogLevelSource::BuildOverride:
      return "build-override";
    case LogLevelSource::LocalSetting:
      return "local-setting";
    case LogLevelSource::ReleaseDefault:
      break;
  }
  return "release-default";
}

void to_json(json& out, const LogLevelRecord& record) {
  out = json::object();
  out["effectiveLevel"] = log_level_name(record.effective);
  out["levelSource"] = log_level_source_name(record.source);
  out["configuredLevel"] = record.configured ? json(log_level_name(*record.configured)) : json(nullptr);
  out["localStorePath"] = optional_text(record.local_store_path);
  out["localStoreError"] = optional_text(record.local_store_error);
}

LogLevelRecord read_log_level_file(const std::filesystem::path& path) {
  LogLevelRecord record;
  const std::string shown = text::sanitize_utf8(path.string());
  // Recorded before the file is opened, so the path is reported even when reading or parsing
  // fails.
  record.local_store_path = shown;
  auto content = read_whole_file(path);
  if (!content) {
    record.local_store_error = "read " + shown + ": " + content.error();
    return record;
  }
  // No file means no setting: the defaults stay and no error is recorded.
  if (!content->has_value()) return record;
  json file;
  // The depth is measured on the raw text, so a document nested too deeply is refused before it is
  // parsed. An empty file passes this check and then fails in the parser, which records an error.
  if (json_nesting_depth(**content) > kMaxJsonDepth) {
    record.local_store_error = "parse " + shown + ": nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return record;
  }
  try {
    file = json::parse(**content);
  } catch (const json::parse_error& e) {
    record.local_store_error = "parse " + shown + ": " + parse_error_text(e);
    return record;
  }
  auto value = settings::read_store_key(file, kLevelKey);
  // A null value counts as not set, whereas any other value that is not a known level name is an
  // error.
  if (!value || value->is_null()) return record;
  auto level = value->is_string() ? parse_log_level(value->get_ref<const std::string&>()) : std::nullopt;
  if (!level) {
    // The message names the file but leaves out the stored value.
    record.local_store_error = "invalid local.app.logLevel in " + shown;
    return record;
  }
  record.configured = level;
  record.effective = *level;
  record.source = LogLevelSource::LocalSetting;
  return record;
}

LogLevelRecord read_startup_log_level() {
  auto path = storage::check_store_file_name("local.json");
  if (!path) {
    LogLevelRecord record;
    record.local_store_error = path.error();
    return record;
  }
  return read_log_level_file(*path);
}

void apply_startup_log_level(const RuntimeLogState& state) {
  LogLevelRecord snapshot = state.get();
  // The limit is set before anything is logged, because the lines below are tested against it:
  // with "off" none of them appears. The cast relies on level_cell_value using the same numbers as
  // LevelFilter.
  log::set_max_level(static_cast<log::LevelFilter>(level_cell_value(snapshot.effective)));
  const log::LevelFilter max = log::max_level();
  if (max >= log::LevelFilter::Info) {
    log::info(log::kRootTarget, "[logs] startup configured=" + configured_text(snapshot.configured) +
                                    " effective=" + std::string(log_level_name(snapshot.effective)) +
                                    " source=" + std::string(log_level_source_name(snapshot.source)));
  }
  if (snapshot.local_store_path && max >= log::LevelFilter::Debug) {
    log::debug(log::kRootTarget, "[logs] local-store path=" + *snapshot.local_store_path);
  }
  // Tested against Warn, so a failed read is still reported at a level that hides the debug line
  // with the path.
  if (snapshot.local_store_error && max >= log::LevelFilter::Warn) {
    log::warn(log::kRootTarget, "[logs] local-store read failed: " + *snapshot.local_store_error);
  }
}

Result<LogLevelRecord> set_runtime_log_level(RuntimeLogState& state, std::string_view level) {
  auto parsed = parse_log_level(level);
  // An unknown name returns before state is touched, so the current level stays in force.
  if (!parsed) return fail("invalid local.app.logLevel: " + std::string(level));
  LogLevelRecord snapshot = state.get();
  LogLevelRecord updated;
  updated.source = LogLevelSource::LocalSetting;
  updated.configured = parsed;
  updated.effective = *parsed;
  // The path and error from the startup read are carried over. This function does not read or
  // write the file, so an earlier read error stays visible after the level changes.
  updated.local_store_path = snapshot.local_store_path;
  updated.local_store_error = snapshot.local_store_error;
  state.apply(updated);
  if (log::max_level() >= log::LevelFilter::Info) {
    log::info(log::kRootTarget, "[logs] level updated configured=" + configured_text(updated.configured) +
                                    " effective=" + std::string(log_level_name(updated.effective)) +
                                    " source=" + std::string(log_level_source_name(updated.source)));
  }
  return updated;
}

}  // namespace velnor
