// The one-time reset of client databases left by pre-release builds: a
// database whose marker file does not hold the current epoch id is deleted
// with its journal files, then the marker is written. An open database is
// never deleted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/database/client_sqlite_state.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::database {

inline constexpr std::string_view kPreGaSqliteCutoffEpoch = "2026-07-05-prelaunch-sqlite-baseline-v1-cutoff-1";

struct PreGaSqliteCutoffPaths {
  std::filesystem::path marker;
  std::filesystem::path db;
  std::filesystem::path wal;
  std::filesystem::path shm;
  std::filesystem::path journal;
};

PreGaSqliteCutoffPaths cutoff_paths(const std::filesystem::path& dir);

struct PreGaSqliteCutoffDebugInfo {
  bool enabled = true;
  std::string current_epoch{kPreGaSqliteCutoffEpoch};
  std::optional<std::string> stored_epoch;
  std::string marker_path, db_path, wal_path, shm_path, journal_path;
  bool db_exists = false, wal_exists = false, shm_exists = false, journal_exists = false;
  bool reset_required = true;
};
json to_json(const PreGaSqliteCutoffDebugInfo& info);

struct PreGaSqliteCutoffPrepareResult {
  PreGaSqliteCutoffDebugInfo state;
  std::vector<std::string> deleted_paths;
  bool marker_written = false;
};
json to_json(const PreGaSqliteCutoffPrepareResult& result);

Result<PreGaSqliteCutoffDebugInfo> read_cutoff_state(const PreGaSqliteCutoffPaths& paths);

// Reports the state; creates and changes nothing.
Result<PreGaSqliteCutoffDebugInfo> get_pre_ga_sqlite_cutoff_debug_info();
// Performs the reset when it is due. `state` names the pools this process has open.
Result<PreGaSqliteCutoffPrepareResult> prepare_pre_ga_sqlite_cutoff(const ClientSqliteState& state);

}  // namespace velnor::database
