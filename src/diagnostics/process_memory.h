// A memory reading of the program's whole process tree: its own process and
// every process below it (the web processes that render the windows among
// them), each with its working set, private and virtual bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace velnor::diagnostics {

// One process as the system-wide enumeration lists it.
struct ProcessRecord {
  uint32_t pid = 0;
  std::optional<uint32_t> parent_pid;
  std::string name;
  std::optional<std::string> exe_path;
  uint64_t working_set_bytes = 0;
  uint64_t virtual_bytes = 0;
};

// What the per-process query reads; none when the process cannot be read.
struct ProcessMemoryCounters {
  uint64_t working_set_bytes = 0;
  uint64_t private_bytes = 0;
};

struct ProcessMemoryEntry {
  uint32_t pid = 0;
  std::optional<uint32_t> parent_pid;
  std::string name;
  std::optional<std::string> exe_path;
  uint64_t working_set_bytes = 0;
  std::optional<uint64_t> private_bytes;
  uint64_t virtual_bytes = 0;
};
void to_json(json& out, const ProcessMemoryEntry& entry);

struct ProcessMemoryTotals {
  uint64_t process_count = 0;
  uint64_t working_set_bytes = 0;
  std::optional<uint64_t> private_bytes;  // none as soon as one entry has none
  uint64_t virtual_bytes = 0;
};
void to_json(json& out, const ProcessMemoryTotals& totals);

struct ProcessMemorySnapshot {
  uint64_t measured_at_epoch_ms = 0;
  uint32_t root_pid = 0;
  std::optional<ProcessMemoryEntry> root;
  std::vector<ProcessMemoryEntry> descendants;
  std::vector<ProcessMemoryEntry> webview_descendants;
  ProcessMemoryTotals totals;
  ProcessMemoryTotals webview_totals;
};
void to_json(json& out, const ProcessMemorySnapshot& snapshot);

// Where a snapshot reads from: the system, or a table in tests.
struct ProcessSource {
  // Every process of the system, refreshed on each call.
  std::function<std::vector<ProcessRecord>()> enumerate;
  // Completes a tree member's record (its name and executable) before its
  // entry is built; the enumeration leaves that to the few that need it.
  std::function<void(ProcessRecord&)> describe;
  std::function<std::optional<ProcessMemoryCounters>(uint32_t pid)> query;
  std::function<uint64_t()> now_epoch_ms;
};

// The names of the browser-engine processes that render the windows, compared
// ignoring ASCII case.
bool is_webview_process_name(std::string_view name);

ProcessMemoryEntry process_memory_counters(const ProcessRecord& record, const ProcessSource& source);
ProcessMemoryTotals aggregate_process_memory(const std::vector<ProcessMemoryEntry>& entries);
ProcessMemorySnapshot take_process_memory_snapshot(uint32_t root_pid, const ProcessSource& source);

// The system's processes through /proc.
ProcessSource proc_process_source();
// The snapshot of this process's tree, read from /proc.
ProcessMemorySnapshot debug_process_memory_snapshot();

}  // namespace velnor::diagnostics
