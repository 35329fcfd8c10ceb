// Launch diagnostics for trouble reports: one `deeplink-preflight.log` line
// per process start (who started it, with which deep links), written before
// anything else runs, and the scan for shared objects that other software
// loaded into the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::diagnostics {

inline constexpr const char* kPreflightFileName = "deeplink-preflight.log";

struct PreflightFacts {
  int64_t epoch_ms = 0;
  int64_t pid = 0;
  std::string parent;  // "{id}:{name}", "{id}:-", "current_not_found" or "snapshot_failed:{error}"
  std::string exe;     // masked program path, or "-"
};

// "[epoch_ms=…] pid=… parent=… exe=… from_autostart=… args=… deep_link_urls=… matched=…\n"
std::string format_preflight_record(const PreflightFacts& facts, const std::vector<std::string>& args);

// The parent of this process as "{id}:{name}" from /proc.
std::string describe_parent_process();

// Appends this launch's record; silent when the logs folder cannot be reached.
void write_deeplink_preflight_log(const std::vector<std::string>& args);

// True when `path` lies inside `folder` ("/" is appended to the folder
// unless it ends with one); false for an empty folder.
bool path_is_under(std::string_view path, std::string_view folder);

struct ModuleScan {
  size_t total = 0;
  std::vector<std::string> foreign;  // in load order
};

// The shared objects mapped in a /proc/{pid}/maps text, and those outside the
// system library folders and the program's own folder.
ModuleScan scan_module_maps(std::string_view maps, const std::optional<std::string>& program_dir);

// Scans this process and logs the result.
void scan_loaded_modules();

}  // namespace velnor::diagnostics
