#include "support/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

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

Result<fs::path> create_temp_file(std::string_view prefix, std::string_view suffix) {
  auto dir = ensure_private_temp_dir();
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
