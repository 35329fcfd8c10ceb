// The host's log: one call per line, a level and a target ("velnor_lib::…").
//
// One process-wide log service writes every record to standard output and to
// the rotated "Velnor.log" in the logs folder. Until the service is built
// (and after it is shut down) records go to standard error at info.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.h"

namespace velnor::log {

// Record levels, most severe first; the numbers are those of the level filter.
enum class Level : uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
// A record passes when its level number is at most the filter's; Off passes nothing.
enum class LevelFilter : uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kRootTarget = "velnor_lib";

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// The level cell shared with RuntimeLogState: one byte holding a filter number.
using LevelCell = std::atomic<uint8_t>;

// Library targets held at info whatever the runtime level (the target itself,
// or the target followed by "::"), in this order: HTTP/2, HTTP server, HTTP
// connection pool, GLib's structured log records, HTTP client, TLS,
// WebSocket, SQLite, the webview layer's window manager, the GTK windowing
// library, the updater service. Code that forwards such a library's messages
// logs them under these names.
inline constexpr std::string_view kQuietTargets[] = {
    "nghttp2", "httplib", "curl_multi", "glib", "curl", "openssl", "websocket", "sqlite3",
    "velnor_webview::window", "gtk", "velnor_lib::plugins::updater",
};
bool is_quiet_target(std::string_view target);

// The process-wide maximum, tested before a record is built. Trace until setup
// applies the effective level.
void set_max_level(LevelFilter level);
LevelFilter max_level();

// True when a line of this level and target would be written.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void trace(std::string_view target, std::string_view message) { write(Level::Trace, target, message); }

inline constexpr uint64_t kMaxLogFileBytes = 10'000'000;
inline constexpr size_t kRotatedLogFilesKept = 5;

struct ServiceSettings {
  std::filesystem::path logs_dir;  // empty: no file output
  std::string product_name = "Velnor";
  bool to_stdout = true;
  std::shared_ptr<LevelCell> level_cell;  // null: a cell of its own at info
  uint64_t max_file_bytes = kMaxLogFileBytes;
  size_t rotated_files_kept = kRotatedLogFilesKept;
  // Info and lower records reach the disk at least this often; warnings and
  // errors are flushed at once.
  std::chrono::milliseconds flush_interval{1000};
  bool to_stderr = false;  // for tools that keep standard output for their answers
};

// Builds the process-wide service (replacing an earlier one) and sets the
// maximum to Trace. Fails only when the log file cannot be opened.
Outcome<> build_service(ServiceSettings settings);
// Writes buffered lines of every output to disk.
void flush();
// Closes the service's outputs; later records go to standard error again.
void shutdown_service();

}  // namespace velnor::log
