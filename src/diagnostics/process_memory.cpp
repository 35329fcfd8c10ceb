/*
 * Measures the memory of a process and its descendants from Linux /proc and writes the result as
 * JSON. A ProcessSource supplies the steps: enumerate lists the processes, describe fills in the
 * full name and path, query reads the finer counters, and a clock stamps the result.
 * take_process_memory_snapshot builds the process tree from parent ids, turns each process it
 * reaches into an entry, and sums the entries for the whole tree and for the webview processes
 * alone. Processes may end between these steps, so each one copes with missing data.
 */
#include "diagnostics/process_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "support/text.h"

namespace velnor::diagnostics {
namespace {

// Null means "not known", which readers must be able to tell from a measured 0.
json optional_number(const std::optional<uint64_t>& value) { return value ? json(*value) : json(nullptr); }

// Reads a small /proc file whole into `out`; false when it cannot be read.
bool read_proc_file(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Clearing usually keeps the capacity, so the loop in enumerate_proc can reuse one string for
  // every process.
  out.clear();
  std::array<char, 4096> buffer;
  bool ok = true;
  for (;;) {
    // Files in /proc commonly report size 0, so the content is read until end of file and not by a
    // size asked for beforehand.
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // `out` may hold part of the file at this point, so callers must not use it after false.
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// The whole text has to be the number: "12" passes, while "", "12a" and " 12" fail, as does a
// value too large for T. After a failure `value` may still have been written, as with "12a".
template <class T>
bool parse_number(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// "pid (comm) state ppid … vsize rss …": the name sits between the first "("
// and the last ")" because it may hold either bracket itself.
std::optional<ProcessRecord> parse_stat(uint32_t pid, std::string_view stat, uint64_t page_size) {
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcessRecord record;
  record.pid = pid;
  // For "7 (a) b) S 1 ..." this takes "a) b", and the fields start after the last bracket.
  record.name = text::sanitize_utf8(stat.substr(open + 1, close - open - 1));
  // Fields after the name, counted from 0: state, ppid (1), … vsize (20), rss (21).
  std::string_view rest = stat.substr(close + 1);
  size_t field = 0;
  size_t pos = 0;
  bool have_ppid = false, have_vsize = false, have_rss = false;
  while (pos < rest.size() && field <= 21) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    size_t end = rest.find(' ', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view token = rest.substr(pos, end - pos);
    if (field == 1) {
      uint32_t ppid = 0;
      have_ppid = parse_number(token, ppid);
      // Parent id 0 means that there is no parent process, so parent_pid stays empty and the
      // record hangs under nobody in the tree.
      if (have_ppid && ppid != 0) record.parent_pid = ppid;
    } else if (field == 20) {
      have_vsize = parse_number(token, record.virtual_bytes);
    } else if (field == 21) {
      // Resident size is counted in pages and read as signed; a negative count becomes 0 instead
      // of a huge unsigned value. With 4096-byte pages, 250 pages give 1,024,000 bytes.
      int64_t pages = 0;
      have_rss = parse_number(token, pages);
      record.working_set_bytes = pages > 0 ? static_cast<uint64_t>(pages) * page_size : 0;
    }
    pos = end;
    ++field;
  }
  // A line cut short or with an unreadable number drops the process, so no record goes out with
  // figures that were never read.
  if (!have_ppid || !have_vsize || !have_rss) return std::nullopt;
  return record;
}

// When /proc cannot be opened the list is empty, and the snapshot then has neither root nor
// descendants.
std::vector<ProcessRecord> enumerate_proc() {
  std::vector<ProcessRecord> records;
  DIR* dir = ::opendir("/proc");
  if (!dir) return records;
  const uint64_t page_size = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  std::string path;
  std::string stat;
  while (dirent* entry = ::readdir(dir)) {
    uint32_t pid = 0;
    // Process directories are named by their number; entries such as "self" or "meminfo" fail the
    // parse and are skipped.
    if (!parse_number(std::string_view(entry->d_name), pid)) continue;
    path.assign("/proc/").append(entry->d_name).append("/stat");
    // A process that ended since the listing is simply not enumerated.
    if (!read_proc_file(path, stat)) continue;
    if (auto record = parse_stat(pid, stat, page_size)) records.push_back(std::move(*record));
  }
  ::closedir(dir);
  return records;
}

// Takes the text after "Name:" on the first line, without the leading tab or blanks; empty when
// the file is unreadable or starts differently.
std::optional<std::string> status_name(uint32_t pid) {
  std::string status;
  if (!read_proc_file("/proc/" + std::to_string(pid) + "/status", status)) return std::nullopt;
  std::string_view view(status);
  if (!text::starts_with(view, "Name:")) return std::nullopt;
  view.remove_prefix(5);
  view = view.substr(0, view.find('\n'));
  while (!view.empty() && (view.front() == '\t' || view.front() == ' ')) view.remove_prefix(1);
  return text::sanitize_utf8(view);
}

// `comm` and `status` cut names at 15 bytes ("WebKitWebProces"): the
// executable's base name is the full one.
void describe_from_proc(ProcessRecord& record) {
  std::array<char, 4096> target;
  std::string link = "/proc/" + std::to_string(record.pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  // readlink adds no terminator and cuts a long target without an error, so a result that fills
  // the buffer may be incomplete and is not used.
  if (n > 0 && static_cast<size_t>(n) < target.size()) {
    std::string_view path(target.data(), static_cast<size_t>(n));
    record.exe_path = text::sanitize_utf8(path);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text as the
    // base name.
    std::string_view base = path.substr(path.rfind('/') + 1);
    constexpr std::string_view deleted = " (deleted)";
    // Linux adds this suffix when the executable was removed or replaced while running. It comes
    // off the name, so that name comparisons still match, but stays in exe_path.
    if (text::ends_with(base, deleted)) base.remove_suffix(deleted.size());
    if (!base.empty()) {
      record.name = text::sanitize_utf8(base);
      return;
    }
  }
  // The link may be unreadable, for instance for another user's process or a kernel thread. The
  // name then comes from `status`, or stays as enumerated if that fails too.
  record.exe_path.reset();
  if (auto name = status_name(record.pid)) record.name = std::move(*name);
}

// `Rss` as the working set, `Private_Clean + Private_Dirty + Swap` as the
// private bytes (values in kB).
std::optional<ProcessMemoryCounters> query_smaps_rollup(uint32_t pid) {
  std::string rollup;
  if (!read_proc_file("/proc/" + std::to_string(pid) + "/smaps_rollup", rollup) || rollup.empty()) {
    return std::nullopt;
  }
  ProcessMemoryCounters counters;
  bool have_rss = false;
  std::string_view view(rollup);
  while (!view.empty()) {
    size_t end = view.find('\n');
    std::string_view line = view.substr(0, end);
    view = end == std::string_view::npos ? std::string_view() : view.substr(end + 1);
    size_t colon = line.find(':');
    // The file's first line is an address range that also holds a colon; its key matches none of
    // the names below, so it adds nothing.
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Cuts the unit off: "Rss:    1234 kB" leaves "1234", which is stored as 1234 * 1024 =
    // 1,263,616 bytes.
    value = value.substr(0, value.find(' '));
    uint64_t kb = 0;
    if (!parse_number(value, kb)) continue;
    if (key == "Rss") {
      counters.working_set_bytes = kb * 1024;
      have_rss = true;
    } else if (key == "Private_Clean" || key == "Private_Dirty" || key == "Swap") {
      counters.private_bytes += kb * 1024;
    }
  }
  // Without an Rss line the query counts as unanswered, so the caller keeps the enumerated working
  // set instead of taking 0.
  if (!have_rss) return std::nullopt;
  return counters;
}

uint64_t wall_clock_epoch_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before 1970 gives 0 and not a wrapped unsigned number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

// Every key is written each time; unknown values appear as null, so readers need not test whether
// a key exists.
void to_json(json& out, const ProcessMemoryEntry& entry) {
  out = json::object();
  out["pid"] = entry.pid;
  out["parentPid"] = entry.parent_pid ? json(*entry.parent_pid) : json(nullptr);
  out["name"] = entry.name;
  out["exePath"] = entry.exe_path ? json(*entry.exe_path) : json(nullptr);
  out["workingSetBytes"] = entry.working_set_bytes;
  out["privateBytes"] = optional_number(entry.private_bytes);
  out["virtualBytes"] = entry.virtual_bytes;
}

void to_json(json& out, const ProcessMemoryTotals& totals) {
  out = json::object();
  out["processCount"] = totals.process_count;
  out["workingSetBytes"] = totals.working_set_bytes;
  out["privateBytes"] = optional_number(totals.private_bytes);
  out["virtualBytes"] = totals.virtual_bytes;
}

void to_json(json& out, const ProcessMemorySnapshot& snapshot) {
  out = json::object();
  out["measuredAtEpochMs"] = snapshot.measured_at_epoch_ms;
  out["rootPid"] = snapshot.root_pid;
  out["root"] = snapshot.root ? json(*snapshot.root) : json(nullptr);
  out["descendants"] = snapshot.descendants;
  // The webview2 keys carry the WebKit processes picked by is_webview_process_name.
  out["webview2Descendants"] = snapshot.webview_descendants;
  out["totals"] = snapshot.totals;
  out["webview2Totals"] = snapshot.webview_totals;
}

// Compares full names without regard to case. A name cut at 15 bytes, such as "WebKitWebProces",
// does not match, so describe has to run before this test.
bool is_webview_process_name(std::string_view name) {
  std::string lower = text::ascii_lower(name);
  return lower == "webkitwebprocess" || lower == "webkitnetworkprocess" || lower == "webkitgpuprocess";
}

ProcessMemoryEntry process_memory_counters(const ProcessRecord& record, const ProcessSource& source) {
  ProcessMemoryEntry entry{record.pid,   record.parent_pid, record.name, record.exe_path, record.working_set_bytes,
                           std::nullopt, record.virtual_bytes};
  // The enumerated working set is the fallback. If the query fails, private_bytes stays unknown;
  // virtual_bytes always comes from the enumeration.
  if (auto counters = source.query(record.pid)) {
    entry.working_set_bytes = counters->working_set_bytes;
    entry.private_bytes = counters->private_bytes;
  }
  return entry;
}

ProcessMemoryTotals aggregate_process_memory(const std::vector<ProcessMemoryEntry>& entries) {
  ProcessMemoryTotals totals;
  totals.process_count = entries.size();
  // Starts at a known 0, so an empty list totals 0 and not null.
  totals.private_bytes = 0;
  for (const auto& entry : entries) {
    totals.working_set_bytes += entry.working_set_bytes;
    totals.virtual_bytes += entry.virtual_bytes;
    // One unknown entry makes the total unknown for good: 10, unknown, 5 gives null, since the 5
    // finds no total to add to. A partial sum would pass for a complete one.
    if (totals.private_bytes && entry.private_bytes) {
      *totals.private_bytes += *entry.private_bytes;
    } else {
      totals.private_bytes.reset();
    }
  }
  return totals;
}

ProcessMemorySnapshot take_process_memory_snapshot(uint32_t root_pid, const ProcessSource& source) {
  ProcessMemorySnapshot snapshot;
  snapshot.root_pid = root_pid;

  std::vector<ProcessRecord> records = source.enumerate();
  std::unordered_map<uint32_t, size_t> index_by_pid;
  std::unordered_map<uint32_t, std::vector<uint32_t>> children_by_parent;
  index_by_pid.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    // emplace keeps the first record if a pid is listed twice.
    index_by_pid.emplace(records[i].pid, i);
    if (records[i].parent_pid) children_by_parent[*records[i].parent_pid].push_back(records[i].pid);
  }

  // Depth-first from the root's children; the visited set ends the cycles
  // that reused process ids can make.
  std::vector<uint32_t> stack;
  // With root 10, children 20 and 30, and 40 under 20, the stack starts as 20, 30; popping 20
  // pushes 40, and the ids end up as 20, 30, 40. A root without children leaves it empty.
  if (auto it = children_by_parent.find(root_pid); it != children_by_parent.end()) stack = it->second;
  std::unordered_set<uint32_t> visited;
  std::vector<uint32_t> descendant_ids;
  while (!stack.empty()) {
    uint32_t pid = stack.back();
    stack.pop_back();
    if (!visited.insert(pid).second) continue;
    descendant_ids.push_back(pid);
    if (auto it = children_by_parent.find(pid); it != children_by_parent.end()) {
      stack.insert(stack.end(), it->second.begin(), it->second.end());
    }
  }
  // The walk order depends on the listing; sorting by pid gives the output a steady order.
  std::sort(descendant_ids.begin(), descendant_ids.end());

  auto entry_for = [&](uint32_t pid) -> std::optional<ProcessMemoryEntry> {
    auto it = index_by_pid.find(pid);
    if (it == index_by_pid.end()) return std::nullopt;
    ProcessRecord& record = records[it->second];
    // Describes only the root and its descendants, not every process on the system, and changes
    // the record in place so that the entry made next has the full name.
    if (source.describe) source.describe(record);
    return process_memory_counters(record, source);
  };

  for (uint32_t pid : descendant_ids) {
    if (auto entry = entry_for(pid)) snapshot.descendants.push_back(std::move(*entry));
  }
  for (const auto& entry : snapshot.descendants) {
    if (is_webview_process_name(entry.name)) snapshot.webview_descendants.push_back(entry);
  }
  snapshot.root = entry_for(root_pid);

  std::vector<ProcessMemoryEntry> all;
  all.reserve(snapshot.descendants.size() + 1);
  // If the root was not enumerated, the totals cover the descendants alone.
  if (snapshot.root) all.push_back(*snapshot.root);
  all.insert(all.end(), snapshot.descendants.begin(), snapshot.descendants.end());
  snapshot.totals = aggregate_process_memory(all);
  snapshot.webview_totals = aggregate_process_memory(snapshot.webview_descendants);
  // The time is taken after all the counters are read, so it marks the end of the measurement.
  snapshot.measured_at_epoch_ms = source.now_epoch_ms ? source.now_epoch_ms() : wall_clock_epoch_ms();
  return snapshot;
}

ProcessSource proc_process_source() {
  // The order follows the fields of ProcessSource: enumerate, describe, query, clock.
  return {enumerate_proc, describe_from_proc, query_smaps_rollup, wall_clock_epoch_ms};
}

ProcessMemorySnapshot debug_process_memory_snapshot() {
  // The calling process is the root, so the snapshot covers this program and the processes below
  // it.
  return take_process_memory_snapshot(static_cast<uint32_t>(::getpid()), proc_process_source());
}

}  // namespace velnor::diagnostics
