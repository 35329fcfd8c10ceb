// The files of the logs folder as the web UI sees them: the application log
// and its rotated copies, the crash log and its previous generation, and the
// launch-context log line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/runtime_log_state.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor {

struct LogFileEntry {
  std::string kind;  // "app" or "panic"
  std::string name;
  std::string path;
  uint64_t size_bytes = 0;
  std::optional<uint64_t> modified_at_ms;  // none for times before 1970
};
void to_json(json& out, const LogFileEntry& entry);

struct DebugLogsInfo {
  std::string app_log_dir;
  std::optional<LogFileEntry> latest_log_file;
  std::vector<LogFileEntry> app_log_files;
  std::optional<std::string> panic_log_dir;
  std::vector<LogFileEntry> panic_log_files;
  LogLevelRecord level;
};
void to_json(json& out, const DebugLogsInfo& info);

// The entry of a readable regular file (links followed), or nullopt.
std::optional<LogFileEntry> build_log_file_entry(std::string_view kind, const std::filesystem::path& path,
                                                 std::string_view name);
// Newest first; entries without a time last; equal times by name.
void sort_log_file_entries(std::vector<LogFileEntry>& entries);

// "{product}.log" and "{product}_….log" in the folder, sorted; a missing
// folder gives an empty list.
Result<std::vector<LogFileEntry>> list_log_files(const std::filesystem::path& folder, std::string_view product);
// "panic.log" and "panic.log.old" in the folder, sorted.
Result<std::vector<LogFileEntry>> list_panic_log_files(const std::filesystem::path& folder);

// The full path of the newest application log file.
Result<std::string> latest_log_file(std::string_view product);
Result<DebugLogsInfo> debug_logs_info(std::string_view product, const RuntimeLogState& state);

// At debug only: "[deep-link] {source} from_autostart={…} args={n}
// deep_link_urls={m} matched={summaries joined by " | ", or none}". The
// arguments themselves are never written; `deep_link_summaries` are the
// privacy-safe summaries of the arguments that are deep links.
void log_launch_context(std::string_view source, bool from_autostart, const std::vector<std::string>& args,
                        const std::vector<std::string>& deep_link_summaries);

}  // namespace velnor
