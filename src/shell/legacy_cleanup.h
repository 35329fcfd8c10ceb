// Removes what an earlier identity of the program left behind: the folders
// named by the application identifier in the per-user config and data
// folders, and the files of an earlier per-user installation in the storage
// root. Links are removed as links, never followed; the running
// installation is never touched.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace velnor::legacy {

struct LegacyCleanupReport {
  std::vector<std::string> deleted;
  std::vector<std::pair<std::string, std::string>> failed;  // path, error
};

// {APPDATA, else the XDG config home}/{identifier}, then {the storage base
// folder (LOCALAPPDATA, else the XDG data home)}/{identifier}.
Result<std::vector<std::filesystem::path>> legacy_identity_roots(std::string_view identifier);

// `running_exe` is the program's own path (empty when unknown).
LegacyCleanupReport cleanup_legacy_identity(std::string_view identifier, const std::filesystem::path& running_exe);

// Writes the report's lines: every deletion at info, then every failure at warn.
void log_cleanup_report(const LegacyCleanupReport& report);

}  // namespace velnor::legacy
