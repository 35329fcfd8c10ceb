/*
 * Records how the process was started and which shared objects it has mapped, reading the facts
 * from /proc. The preflight half gathers pid, parent and masked program path, formats them with
 * the link summaries and appends the line straight to a file, without the logger. The module half
 * reduces the maps text to distinct library paths, sorts out those of the system and the program,
 * and reports the rest through the logger. Formatting and scanning take their input as parameters,
 * apart from the /proc reads.
 */
#include "shell/launch_diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/deep_link.h"
#include "logging/log_format.h"
#include "logging/logging.h"
#include "shell/start_hidden.h"
#include "paths/storage_layout.h"
#include "support/text.h"

namespace velnor::diagnostics {
namespace {

namespace fs = std::filesystem;

// Where the system keeps its own shared objects.
constexpr std::string_view kSystemLibraryFolders[] = {"/usr", "/lib", "/lib32", "/lib64", "/libx32"};

// Reads to the end of the stream instead of asking for the size first, since files under /proc
// report a size of zero. Only a failed open gives nullopt.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::string> own_executable() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return text::sanitize_utf8(exe.string());
}

// The parent id from /proc/{pid}/stat (the field after the command name).
std::optional<long> parent_id(std::string_view stat) {
  // The command name stands in parentheses and may itself contain spaces and ')', so the search
  // runs from the end: "42 (a) b) S 7" gives state S and parent 7.
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream rest{std::string(stat.substr(close + 1))};
  char state = 0;
  long ppid = -1;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return ppid;
}

int64_t now_epoch_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 is recorded as 0.
  return ms > 0 ? ms : 0;
}

bool is_shared_object(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Searching inside the name instead of at its end also finds versioned libraries such as
  // "libc.so.6". The folder part is left out, so a folder named "x.so" does not count.
  return name.find(".so") != std::string_view::npos;
}

}  // namespace

std::string format_preflight_record(const PreflightFacts& facts, const std::vector<std::string>& args) {
  // Arguments enter the record only as a count and as link summaries; the full text of an argument
  // is not written.
  auto summaries = deep_link::summarize_deep_links(args);
  return "[epoch_ms=" + std::to_string(facts.epoch_ms) + "] pid=" + std::to_string(facts.pid) +
         " parent=" + facts.parent + " exe=" + facts.exe + " from_autostart=" +
         (has_autostart_arg(args) ? "true" : "false") + " args=" + std::to_string(args.size()) +
         " deep_link_urls=" + std::to_string(summaries.size()) + " matched=" + deep_link::join_summaries(summaries) +
         "\n";
}

std::string describe_parent_process() {
  auto stat = read_file("/proc/self/stat");
  if (!stat) return "snapshot_failed:" + storage::os_error_text(errno ? errno : ENOENT);
  auto ppid = parent_id(*stat);
  if (!ppid) return "current_not_found";
  auto comm = read_file("/proc/" + std::to_string(*ppid) + "/comm");
  // The parent can exit between the two reads; its id is still worth recording, so only the name
  // becomes "-".
  if (!comm) return std::to_string(*ppid) + ":-";
  std::string name = text::sanitize_utf8(*comm);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return std::to_string(*ppid) + ":" + (name.empty() ? "-" : name);
}

void write_deeplink_preflight_log(const std::vector<std::string>& args) {
  auto logs = storage::client_logs_dir();
  if (!logs) return;
  std::error_code ec;
  fs::create_directories(*logs, ec);
  if (ec) return;
  fs::path file = *logs / kPreflightFileName;
  // O_APPEND puts each write at the current end of the file, which several starting processes rely
  // on. O_NOFOLLOW makes the open fail if the name is a symbolic link, O_CLOEXEC keeps the
  // descriptor out of programs started later, and the mode gives a new file to its owner alone.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  PreflightFacts facts;
  facts.epoch_ms = now_epoch_ms();
  facts.pid = ::getpid();
  auto exe = own_executable();
  facts.exe = exe ? redact_user_path(*exe) : "-";
  facts.parent = describe_parent_process();
  // One write of one whole line: records of processes starting together do not mix.
  std::string record = format_preflight_record(facts, args);
  (void)!::write(fd, record.data(), record.size());
  ::close(fd);
}

bool path_is_under(std::string_view path, std::string_view folder) {
  if (folder.empty()) return false;
  // The slash at the end keeps neighbours with the same beginning apart: "/usr" covers
  // "/usr/lib/a.so" but not "/usr2/a.so".
  std::string prefix(folder);
  if (prefix.back() != '/') prefix += '/';
  return text::starts_with(path, prefix);
}

ModuleScan scan_module_maps(std::string_view maps, const std::optional<std::string>& program_dir) {
  ModuleScan scan;
  std::set<std::string> seen;
  std::istringstream lines{std::string(maps)};
  std::string line;
  while (std::getline(lines, line)) {
    // The path is the last column and starts at the first slash; lines without one, such as
    // "[heap]", name no file.
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    // The kernel adds this ten-character suffix when the mapped file has since been removed or
    // replaced. Without the cut, the same library could be counted under two names.
    if (text::ends_with(path, " (deleted)")) path.resize(path.size() - 10);
    // A library usually has several mappings, one line each; the set lets only the first one
    // count. The name test runs first, so other files never enter the set.
    if (!is_shared_object(path) || !seen.insert(path).second) continue;
    ++scan.total;
    bool system = std::any_of(std::begin(kSystemLibraryFolders), std::end(kSystemLibraryFolders),
                              [&](std::string_view folder) { return path_is_under(path, folder); });
    // When the program folder is unknown, the program's own libraries outside the system folders
    // are listed as foreign too.
    bool own = program_dir && path_is_under(path, *program_dir);
    if (!system && !own) scan.foreign.push_back(text::sanitize_utf8(path));
  }
  return scan;
}

void scan_loaded_modules() {
  auto maps = read_file("/proc/self/maps");
  if (!maps) {
    log::warn(log::kRootTarget, "[modules] reading /proc/self/maps failed: " + storage::os_error_text(errno ? errno : ENOENT));
    return;
  }
  std::optional<std::string> program_dir;
  if (auto exe = own_executable()) program_dir = fs::path(*exe).parent_path().string();
  auto scan = scan_module_maps(*maps, program_dir);
  if (scan.foreign.empty()) {
    log::info(log::kRootTarget,
              "[modules] third-party injection scan: clean (" + std::to_string(scan.total) + " modules total)");
    return;
  }
  // The warning carries only the counts, foreign first, for example "2/140"; the paths follow at
  // info level.
  log::warn(log::kRootTarget, "[modules] third-party injection scan: " + std::to_string(scan.foreign.size()) + "/" +
                                  std::to_string(scan.total) + " modules outside system/MS path (list at INFO level)");
  for (const auto& path : scan.foreign) log::info(log::kRootTarget, "[modules]   " + path);
  log::warn(log::kRootTarget,
            "[modules] 如果程序在没有 panic 记录的情况下静默退出，上面 INFO 级别列出的模块是首要嫌疑对象；"
            "排查方法见 docs/playbook/ghost-window-debug.md");
}

}  // namespace velnor::diagnostics
