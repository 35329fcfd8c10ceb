/*
 * Lists the application and crash logs of a folder and turns the results into JSON. Both listings
 * take the same path: read_dir_names collects the entries, a name filter drops the unrelated ones,
 * build_log_file_entry stats the rest, and sort_log_file_entries puts the newest first.
 * latest_log_file and debug_logs_info rely on that order and take the front entry. A file that
 * cannot be described is skipped, while an unreadable folder fails the call. Nothing is cached, so
 * each call reads the disk again.
 */
#include "logging/log_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "logging/log_level.h"
#include "logging/logging.h"
#include "paths/storage_layout.h"
#include "support/text.h"

namespace velnor {
namespace fs = std::filesystem;
namespace {

// Both forms are kept because they can differ: the path still opens a file whose name is not valid
// UTF-8, while the text is fit for matching and for JSON.
struct DirName {
  fs::path path;     // as the system names it
  std::string text;  // the name as text, invalid parts replaced
};

std::string path_text(const fs::path& path) { return text::sanitize_utf8(path.string()); }

// The folder's entry names; a missing folder has none.
Result<std::vector<DirName>> read_dir_names(const fs::path& folder) {
  std::vector<DirName> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // A logs folder that does not exist yet is a normal state, so it gives an empty list instead
    // of an error.
    if (ec == std::errc::no_such_file_or_directory) return names;
    return fail("read_dir " + path_text(folder) + ": " + storage::os_error_text(ec));
  }
  for (fs::directory_iterator end; it != end;) {
    fs::path name = it->path().filename();
    names.push_back({folder / name, text::sanitize_utf8(name.string())});
    // The error_code form is used because the plain ++ would throw. A failure here discards the
    // names read so far, so a caller never mistakes a partial list for a full one.
    it.increment(ec);
    if (ec) return fail("read_dir " + path_text(folder) + " entry: " + storage::os_error_text(ec));
  }
  return names;
}

// With product "velnor", both "velnor.log" and "velnor_1.log" match, but "velnor-1.log" does not:
// the underscore keeps out products that merely share the prefix.
bool is_app_log_name(std::string_view name, std::string_view product) {
  const std::string exact = std::string(product) + ".log";
  const std::string rotated = std::string(product) + "_";
  return name == exact || (text::starts_with(name, rotated) && text::ends_with(name, ".log"));
}

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

void to_json(json& out, const LogFileEntry& entry) {
  out = json::object();
  out["kind"] = entry.kind;
  out["name"] = entry.name;
  out["path"] = entry.path;
  out["sizeBytes"] = entry.size_bytes;
  // An unknown time is written as null, so the key is present in every entry.
  out["modifiedAtMs"] = entry.modified_at_ms ? json(*entry.modified_at_ms) : json(nullptr);
}

void to_json(json& out, const DebugLogsInfo& info) {
  out = json::object();
  out["appLogDir"] = info.app_log_dir;
  out["latestLogFile"] = info.latest_log_file ? json(*info.latest_log_file) : json(nullptr);
  out["appLogFiles"] = info.app_log_files;
  out["panicLogDir"] = optional_text(info.panic_log_dir);
  out["panicLogFiles"] = info.panic_log_files;
  out["configuredLogLevel"] = info.level.configured ? json(log_level_name(*info.level.configured)) : json(nullptr);
  out["effectiveLogLevel"] = log_level_name(info.level.effective);
  out["levelSource"] = log_level_source_name(info.level.source);
  out["localStorePath"] = optional_text(info.level.local_store_path);
  out["localStoreError"] = optional_text(info.level.local_store_error);
}

std::optional<LogFileEntry> build_log_file_entry(std::string_view kind, const fs::path& path,
                                                 std::string_view name) {
  struct stat st {};
  // A folder or socket with a matching name is refused here, and so is a file deleted between the
  // listing and this call.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  LogFileEntry entry{std::string(kind), std::string(name), path_text(path), static_cast<uint64_t>(st.st_size),
                     std::nullopt};
  // The check comes before the casts because a negative time would wrap to a huge unsigned number
  // and sort as the newest. 5 s and 250,000,000 ns give 5 * 1000 + 250 = 5250 ms.
  if (st.st_mtim.tv_sec >= 0) {
    entry.modified_at_ms = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
                           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  }
  return entry;
}

void sort_log_file_entries(std::vector<LogFileEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const LogFileEntry& a, const LogFileEntry& b) {
    // After this line both entries have a time or neither has, so testing a alone is enough before
    // both are dereferenced below.
    if (a.modified_at_ms.has_value() != b.modified_at_ms.has_value()) return a.modified_at_ms.has_value();
    if (a.modified_at_ms && *a.modified_at_ms != *b.modified_at_ms) return *a.modified_at_ms > *b.modified_at_ms;
    // The name decides ties, which keeps the result independent of the order in which the system
    // lists the folder.
    return a.name < b.name;
  });
}

Result<std::vector<LogFileEntry>> list_log_files(const fs::path& folder, std::string_view product) {
  auto names = read_dir_names(folder);
  if (!names) return fail(names.error());
  std::vector<LogFileEntry> entries;
  for (const auto& name : *names) {
    if (!is_app_log_name(name.text, product)) continue;
    if (auto entry = build_log_file_entry("app", name.path, name.text)) entries.push_back(std::move(*entry));
  }
  sort_log_file_entries(entries);
  return entries;
}

Result<std::vector<LogFileEntry>> list_panic_log_files(const fs::path& folder) {
  auto names = read_dir_names(folder);
  if (!names) return fail(names.error());
  std::vector<LogFileEntry> entries;
  for (const auto& name : *names) {
    if (name.text != "panic.log" && name.text != "panic.log.old") continue;
    if (auto entry = build_log_file_entry("panic", name.path, name.text)) entries.push_back(std::move(*entry));
  }
  sort_log_file_entries(entries);
  return entries;
}

Result<std::string> latest_log_file(std::string_view product) {
  auto folder = storage::client_logs_dir();
  if (!folder) return fail(folder.error());
  auto files = list_log_files(*folder, product);
  if (!files) return fail(files.error());
  // An empty list is a success for list_log_files but an error here, since there is no path to
  // return.
  if (files->empty()) return fail("no .log file found under " + path_text(*folder));
  return files->front().path;
}

Result<DebugLogsInfo> debug_logs_info(std::string_view product, const RuntimeLogState& state) {
  auto folder = storage::client_logs_dir();
  if (!folder) return fail(folder.error());
  auto app_files = list_log_files(*folder, product);
  if (!app_files) return fail(app_files.error());
  DebugLogsInfo info;
  info.app_log_dir = path_text(*folder);
  info.app_log_files = std::move(*app_files);
  // This copies the entry, so the newest file appears both on its own and at the head of the list.
  if (!info.app_log_files.empty()) info.latest_log_file = info.app_log_files.front();
  // One snapshot of the level record is taken, so the level fields in the report come from the
  // same read.
  info.level = state.get();
  if (auto panic_folder = storage::client_logs_dir()) {
    auto panic_files = list_panic_log_files(*panic_folder);
    // A crash-log listing that fails makes the whole report fail, although the application logs
    // were already read.
    if (!panic_files) return fail(panic_files.error());
    info.panic_log_dir = path_text(*panic_folder);
    info.panic_log_files = std::move(*panic_files);
  }
  return info;
}

void log_launch_context(std::string_view source, bool from_autostart, const std::vector<std::string>& args,
                        const std::vector<std::string>& deep_link_summaries) {
  // Checked first so that no text is joined when debug output is off.
  if (!log::enabled(log::Level::Debug, log::kRootTarget)) return;
  std::string matched;
  for (const auto& summary : deep_link_summaries) {
    if (!matched.empty()) matched += " | ";
    matched += summary;
  }
  if (matched.empty()) matched = "none";
  log::debug(log::kRootTarget, "[deep-link] " + std::string(source) +
                                   " from_autostart=" + (from_autostart ? "true" : "false") +
                                   " args=" + std::to_string(args.size()) +
                                   " deep_link_urls=" + std::to_string(deep_link_summaries.size()) +
                                   " matched=" + matched);
}

}  // namespace velnor
