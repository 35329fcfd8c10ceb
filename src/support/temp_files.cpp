#include "support/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "paths/storage_layout.h"

namespace velnor::temp {
namespace {

std::string refused(const std::string& path) { return "delete_temp_file: path must be inside temp dir: " + path; }

bool has_dot_dot(const fs::path& p) {
  for (const auto& part : p) {
    if (part == "..") return true;
  }
  return false;
}

// The real path of an existing file, or of a missing one's real folder plus its name.
Result<fs::path> resolve(const fs::path& given) {
  std::error_code ec;
  fs::path absolute = fs::absolute(given, ec);
  if (ec) return fail(storage::os_error_text(ec));
  fs::path real = fs::weakly_canonical(absolute, ec);
  if (ec) return fail(storage::os_error_text(ec));
  return real;
}

constexpr std::string_view kRunPrefix = "run-";
// Files of the older flat layout younger than this may belong to a running program.
constexpr auto kLooseFileAge = std::chrono::hours(24);

// Field 22 of /proc/PID/stat (start time in clock ticks since boot), or nothing
// when the process does not exist. The command name in parentheses may hold
// spaces and parentheses, so fields are counted after its last ")".
std::optional<uint64_t> process_start_ticks(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  if (!in) return std::nullopt;
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return std::nullopt;
}

std::string own_run_name() {
  static const std::string name = [] {
    std::string pid = std::to_string(getpid());
    return std::string(kRunPrefix) + pid + "-" + std::to_string(process_start_ticks(pid).value_or(0));
  }();
  return name;
}

// "run-{pid}-{start}" of a process that still runs; anything else counts as ended.
bool run_is_alive(const std::string& name) {
  std::string rest = name.substr(kRunPrefix.size());
  size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  std::string pid = rest.substr(0, dash);
  if (pid.find_first_not_of("0123456789") != std::string::npos) return false;
  auto start = process_start_ticks(pid);
  return start && std::to_string(*start) == rest.substr(dash + 1);
}

}  // namespace

fs::path private_temp_dir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  return base / ("velnor-" + std::to_string(getuid()));
}

Result<fs::path> ensure_private_temp_dir() {
  fs::path dir = private_temp_dir();
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("create temp dir: " + storage::os_error_text(errno));
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return fail("create temp dir: " + storage::os_error_text(errno));
  // Someone else's folder, or a link planted in a shared /tmp, is never used.
  if (!S_ISDIR(st.st_mode)) return fail("temp dir is not a folder: " + dir.string());
  if (st.st_uid != getuid()) return fail("temp dir belongs to another user: " + dir.string());
  if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    return fail("temp dir is open to other users: " + dir.string());
  }
  return dir;
}

fs::path run_temp_dir() { return private_temp_dir() / own_run_name(); }

Result<fs::path> ensure_run_temp_dir() {
  auto root = ensure_private_temp_dir();
  if (!root) return fail(root.error());
  fs::path dir = *root / own_run_name();
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("create temp dir: " + storage::os_error_text(errno));
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return fail("create temp dir: " + storage::os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("temp dir is not a folder: " + dir.string());
  return dir;
}

size_t remove_files_of_ended_runs() {
  fs::path root = private_temp_dir();
  struct stat st {};
  // Only our own private folder is swept: never a link or someone else's folder.
  if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return 0;
  const auto oldest_kept = std::chrono::system_clock::now() - kLooseFileAge;
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0) continue;
    const bool stale = S_ISDIR(entry.st_mode)
                           ? name.starts_with(kRunPrefix) && !run_is_alive(name)
                           : std::chrono::system_clock::from_time_t(entry.st_mtime) < oldest_kept;
    if (!stale) continue;
    std::error_code gone;
    fs::remove_all(path, gone);  // a link is removed, never followed
    if (!gone) ++removed;
  }
  return removed;
}

void remove_run_temp_dir() {
  std::error_code ec;
  fs::path dir = run_temp_dir();
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  fs::remove_all(dir, ec);
}

Result<fs::path> create_temp_file(std::string_view prefix, std::string_view suffix) {
  auto dir = ensure_run_temp_dir();
  if (!dir) return fail(dir.error());
  static std::atomic<uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t stamp = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string name = std::string(prefix) + std::to_string(getpid()) + "-" + std::to_string(stamp) + "-" +
                       std::to_string(counter.fetch_add(1)) + std::string(suffix);
    fs::path path = *dir / name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) return fail("create " + path.string() + ": " + storage::os_error_text(errno));
  }
  return fail("create temp file: no free name in " + dir->string());
}

bool lies_inside(const fs::path& resolved, const fs::path& root) {
  auto f = resolved.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator
    if (f == resolved.end() || *f != *r) return false;
  }
  for (; f != resolved.end(); ++f) {
    if (!f->empty()) return true;
  }
  return false;
}

Outcome<> delete_temp_file(const std::string& path) {
  // ".." is refused before anything is resolved: a path that climbs out of
  // the folder and back in is not what the callers hand out.
  if (path.empty() || has_dot_dot(fs::path(path))) return fail(refused(path));
  auto real = resolve(path);
  if (!real) return fail(refused(path));
  auto root = resolve(private_temp_dir());
  if (!root || !lies_inside(*real, *root)) return fail(refused(path));
  // The resolved path is removed, so a link inside the folder cannot make the
  // removal act on anything but the file it points to inside it; unlink
  // never removes a folder.
  if (unlink(real->c_str()) != 0) return fail("delete " + path + ": " + storage::os_error_text(errno));
  return ok_status();
}

}  // namespace velnor::temp
