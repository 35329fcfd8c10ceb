/*
 * Carries out file operations on paths relative to one root folder, which is held open as a
 * descriptor. A path is first split into components, refusing absolute paths and "..", and then
 * its parent folder is opened beneath the root without following links. The last component is
 * handled by an *at call on that parent's descriptor, so renaming a folder meanwhile does not
 * redirect the operation. Written and copied file contents go to a temporary file that is renamed
 * into place. Helpers return bare reasons, to which the public methods add the action and the
 * path.
 */
#include "commands/extensions/confined_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "commands/extensions/plugin_layout.h"
#include "paths/dir_size.h"
#include "paths/storage_layout.h"

namespace velnor::extensions {
namespace {

std::string in_quotes(std::string_view path) { return "\"" + std::string(path) + "\""; }

std::string os_reason(int err) {
  // O_NOFOLLOW and RESOLVE_NO_SYMLINKS report a link as ELOOP; RESOLVE_BENEATH reports a path that
  // would leave the root as EXDEV.
  if (err == ELOOP || err == EXDEV) return "symbolic links are not followed";
  return storage::os_error_text(err);
}

// "{action} "{path}": {reason}"
Err<std::string> path_error(std::string_view action, std::string_view path, int err) {
  return fail(std::string(action) + " " + in_quotes(path) + ": " + os_reason(err));
}

// For reasons that are already text, such as those handed up by parent_of().
Err<std::string> path_error(std::string_view action, std::string_view path, std::string_view reason) {
  return fail(std::string(action) + " " + in_quotes(path) + ": " + std::string(reason));
}

EntryType type_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::SymbolicLink;
  // Sockets, pipes and devices end up here.
  return EntryType::Unknown;
}

// Drops the part below a millisecond: 1 s and 500,900,000 ns give 1500.
int64_t to_ms(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

// Opens a folder beneath `root`, one component at a time, refusing links.
Result<Fd, int> walk_beneath(int root, const std::vector<std::string>& components, bool create) {
  // Works on a duplicate, so the caller keeps its root descriptor and the result can be closed on
  // its own. With no components, the duplicate of the root is the answer.
  Fd current(::dup(root));
  if (!current.valid()) return Err<int>{errno};
  for (const auto& name : components) {
    // O_NOFOLLOW guards just the last component of a path, which is why each component gets its
    // own open.
    int next = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST means somebody else created the name in the meantime; the second open still insists
      // on a real folder.
      if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return Err<int>{errno};
      next = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) return Err<int>{errno};
    // The move assignment closes the folder of the previous step.
    current = Fd(next);
  }
  return current;
}

Result<Fd, int> open_beneath(int root, const std::vector<std::string>& components, bool create) {
  // The single openat2 call below opens existing folders and cannot create missing ones, and it
  // would reject the empty path that stands for the root.
  if (components.empty() || create) return walk_beneath(root, components, create);
  std::string joined;
  for (const auto& name : components) joined += (joined.empty() ? "" : "/") + name;
  // Zeroed first, because the kernel refuses a call with unknown bits set in this structure.
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // Unlike O_NOFOLLOW, these rules apply to every component of the joined path.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, root, joined.c_str(), &how, sizeof how);
  if (fd >= 0) return Fd(static_cast<int>(fd));
  // Kernels (or sandboxes) without openat2 get the walk.
  if (errno == ENOSYS || errno == EPERM) return walk_beneath(root, components, create);
  return Err<int>{errno};
}

// Fills a fresh temporary file beside `name` by `fill`, then renames it over `name`.
template <class Fill>
Outcome<> replace_file_at(int dir_fd, const std::string& name, Fill fill) {
  // Renaming over a link would silently replace the link itself, so an existing one is refused. A
  // failed lookup is let through, since the name need not exist yet.
  struct stat existing{};
  if (::fstatat(dir_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(existing.st_mode)) {
    return fail(os_reason(ELOOP));
  }
  // The temporary file lies in the same folder so that the rename stays within one filesystem and
  // swaps the file in one step. The UUID keeps simultaneous writers of the same name apart.
  std::string temp = "." + name + "." + new_v4_uuid() + ".tmp";
  // The mode comes from 0644 and the umask, not from the file being replaced.
  Fd out(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out.valid()) return fail(storage::os_error_text(errno));
  Outcome<> filled = fill(out.get());
  if (filled && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) filled = fail(storage::os_error_text(errno));
  // Whether filling or renaming failed, the temporary file goes and the earlier file keeps its
  // contents.
  if (!filled) ::unlinkat(dir_fd, temp.c_str(), 0);
  return filled;
}

// Copies from the current position of `from` to its end; an interrupted read is repeated.
Outcome<> copy_fd_contents(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(storage::os_error_text(errno));
    }
    if (n == 0) return ok_status();
    if (auto written = write_all(to, buffer, static_cast<size_t>(n)); !written) return written;
  }
}

std::vector<std::string> names_in(int dir_fd) {
  std::vector<std::string> names;
  // A fresh open starts at the first entry, while a duplicate would share its read position with
  // `dir_fd`. It also gives closedir() a descriptor of its own to close.
  int listing = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return names;
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  // The complete, sorted list is returned before callers touch an entry, so deleting or adding
  // entries cannot disturb the listing, and the order does not depend on the filesystem.
  std::sort(names.begin(), names.end());
  return names;
}

// Copies one entry (file, folder tree or link as a link) from one folder to another.
Outcome<> copy_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  struct stat st{};
  if (::fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(storage::os_error_text(errno));
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlinkat(from_dir, from.c_str(), target.data(), target.size());
    if (n < 0) return fail(storage::os_error_text(errno));
    // readlinkat() adds no terminator, so the buffer is cut to the length it returned.
    target.resize(static_cast<size_t>(n));
    if (::symlinkat(target.c_str(), to_dir, to.c_str()) != 0) return fail(storage::os_error_text(errno));
    return ok_status();
  }
  if (S_ISDIR(st.st_mode)) {
    // An existing folder is accepted, so a tree merges into it: other entries stay and files of
    // the same name are replaced. If the name is a link, the open below refuses it.
    if (::mkdirat(to_dir, to.c_str(), 0755) != 0 && errno != EEXIST) return fail(storage::os_error_text(errno));
    Fd source(::openat(from_dir, from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Fd target(::openat(to_dir, to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid() || !target.valid()) return fail(storage::os_error_text(errno));
    for (const auto& name : names_in(source.get())) {
      if (auto copied = copy_at(source.get(), name, target.get(), name); !copied) return copied;
    }
    return ok_status();
  }
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  Fd input(::openat(from_dir, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!input.valid()) return fail(storage::os_error_text(errno));
  return replace_file_at(to_dir, to, [&](int out) { return copy_fd_contents(input.get(), out); });
}

// Compares whole components: {"a"} is a prefix of {"a", "b"} and of itself, but not of {"ab"}. An
// empty prefix, meaning the root, matches any path.
bool starts_with_components(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

// Closes the descriptor held so far and leaves -1 in `other`, so each descriptor has one owner.
// Without the self check, an assignment to itself would close the descriptor it means to keep.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// Accepts both slash kinds and drops empty and "." parts, so "a//./b\c" gives {"a", "b", "c"}. An
// empty path or "." gives no components, which callers take as the root. Any ".." is refused, even
// in "a/../b", which would stay inside.
Result<std::vector<std::string>> split_relative_path(std::string_view path) {
  // System calls take the name as a C string and would stop at the NUL, acting on a shorter path
  // than the one checked.
  if (path.find('\0') != std::string_view::npos) return fail("Path contains a NUL character");
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) {
    return fail("Path must be relative: " + in_quotes(path));
  }
  std::vector<std::string> components;
  size_t start = 0;
  // `<=` lets the empty part behind a trailing slash through: "a/" yields "a", then "" at position
  // 2, and start becomes 3 and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return fail("Path must stay inside its folder: " + in_quotes(path));
    if (!part.empty() && part != ".") components.emplace_back(part);
    start = end + 1;
  }
  return components;
}

// Removes a link itself, never what it points to. Children go before their folder, because
// AT_REMOVEDIR demands an empty one. The first failure stops the work, and what was already
// deleted stays deleted.
Outcome<> remove_tree_at(int dir_fd, const std::string& name) {
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(storage::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) {
    Fd dir(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return fail(storage::os_error_text(errno));
    for (const auto& child : names_in(dir.get())) {
      if (auto removed = remove_tree_at(dir.get(), child); !removed) return removed;
    }
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return fail(storage::os_error_text(errno));
    return ok_status();
  }
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return fail(storage::os_error_text(errno));
  return ok_status();
}

Result<ConfinedDir> ConfinedDir::open(const fs::path& root, bool create) {
  if (create) {
    std::error_code ec;
    fs::create_directories(root, ec);
    // An error is ignored when the folder is there after all.
    if (ec && !fs::is_directory(root)) return fail("Failed to create " + in_quotes(root.string()) + ": " + storage::os_error_text(ec));
  }
  // O_NOFOLLOW refuses a root that is itself a link; links in the folders above it are still
  // followed.
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return path_error("Failed to open", root.string(), errno);
  return ConfinedDir(std::move(fd), root);
}

// Pure text work: neither existence nor links are checked on disk.
Result<fs::path> ConfinedDir::resolve(std::string_view path) const {
  auto components = split_relative_path(path);
  if (!components) return fail(components.error());
  fs::path out = root_path_;
  for (const auto& name : *components) out /= name;
  return out;
}

// Splits "a/b/c.txt" into an open descriptor of a/b and the name "c.txt". An empty name means the
// path was the root itself, which callers must handle. The error is a reason without action or
// path, since callers wrap it with their own.
Result<std::pair<Fd, std::string>> ConfinedDir::parent_of(std::string_view path, bool create_parents) const {
  auto components = split_relative_path(path);
  if (!components) return fail(components.error());
  std::string leaf;
  if (!components->empty()) {
    leaf = components->back();
    components->pop_back();
  }
  auto dir = open_beneath(root_.get(), *components, create_parents);
  if (!dir) return Err<std::string>{os_reason(dir.error())};
  return std::pair<Fd, std::string>(std::move(*dir), std::move(leaf));
}

Result<Fd> ConfinedDir::open_dir(std::string_view path) const {
  auto components = split_relative_path(path);
  if (!components) return fail(components.error());
  auto dir = open_beneath(root_.get(), *components, false);
  if (!dir) return path_error("Failed to open folder", path, dir.error());
  return std::move(*dir);
}

Result<std::string> ConfinedDir::read(std::string_view path, uint64_t max_bytes) const {
  auto parent = parent_of(path, false);
  if (!parent) return path_error("Failed to read", path, parent.error());
  auto& [dir, name] = *parent;
  if (name.empty()) return path_error("Failed to read", path, EISDIR);
  Fd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return path_error("Failed to read", path, errno);
  struct stat st{};
  // Asked of the open descriptor, so type and size belong to the very file that is read.
  if (::fstat(file.get(), &st) != 0) return path_error("Failed to read", path, errno);
  if (!S_ISREG(st.st_mode)) return path_error("Failed to read", path, "not a regular file");
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    return path_error("Failed to read", path, "larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return path_error("Failed to read", path, errno);
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // Checked again because the file may grow while it is read or report too small a size. Exactly
    // max_bytes is still allowed.
    if (out.size() > max_bytes) return path_error("Failed to read", path, "larger than " + std::to_string(max_bytes) + " bytes");
  }
  return out;
}

// Creates missing parent folders, and these remain even if the write then fails.
Outcome<> ConfinedDir::write(std::string_view path, std::string_view data) const {
  auto parent = parent_of(path, true);
  if (!parent) return path_error("Failed to write", path, parent.error());
  auto& [dir, name] = *parent;
  if (name.empty()) return path_error("Failed to write", path, EISDIR);
  auto written = replace_file_at(dir.get(), name, [&](int out) { return write_all(out, data.data(), data.size()); });
  if (!written) return path_error("Failed to write", path, written.error());
  return ok_status();
}

// `source` is an ordinary path outside the root's rules, so links in it are followed. It is
// checked before parent_of(), so an unusable source creates no folders in the root.
Outcome<> ConfinedDir::write_from_file(std::string_view path, const fs::path& source) const {
  Fd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.valid()) return path_error("Failed to open", source.string(), errno);
  struct stat st{};
  if (::fstat(input.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return path_error("Failed to open", source.string(), "not a regular file");
  }
  auto parent = parent_of(path, true);
  if (!parent) return path_error("Failed to write", path, parent.error());
  auto& [dir, name] = *parent;
  if (name.empty()) return path_error("Failed to write", path, EISDIR);
  auto written = replace_file_at(dir.get(), name, [&](int out) { return copy_fd_contents(input.get(), out); });
  if (!written) return path_error("Failed to write", path, written.error());
  return ok_status();
}

// O_EXCL makes an existing entry, even a dangling link, an error. The caller owns the write-only
// descriptor, and the file is visible under its final name while being filled.
Result<Fd> ConfinedDir::create_new_file(std::string_view path) const {
  auto parent = parent_of(path, true);
  if (!parent) return path_error("Failed to create", path, parent.error());
  auto& [dir, name] = *parent;
  if (name.empty()) return path_error("Failed to create", path, EISDIR);
  Fd file(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.valid()) return path_error("Failed to create", path, errno);
  return file;
}

Outcome<> ConfinedDir::move_in(const fs::path& outside, std::string_view path) const {
  auto parent = parent_of(path, true);
  if (!parent) return path_error("Failed to write", path, parent.error());
  auto& [dir, name] = *parent;
  if (name.empty()) return path_error("Failed to write", path, EISDIR);
  // A rename moves no data, so both places must be on the same filesystem; an existing file at the
  // target is replaced. AT_FDCWD resolves a relative `outside` from the working directory.
  if (::renameat(AT_FDCWD, outside.c_str(), dir.get(), name.c_str()) != 0) return path_error("Failed to write", path, errno);
  return ok_status();
}

Result<std::vector<std::pair<std::string, EntryType>>> ConfinedDir::list(std::string_view path) const {
  auto dir = open_dir(path);
  if (!dir) return fail(dir.error());
  std::vector<std::pair<std::string, EntryType>> out;
  for (auto& name : names_in(dir->get())) {
    struct stat st{};
    // An entry that vanished since the listing is kept as Unknown instead of failing the whole
    // call. The lookup must come before the name is moved from.
    EntryType type = ::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? type_of(st.st_mode)
                                                                                       : EntryType::Unknown;
    out.emplace_back(std::move(name), type);
  }
  return out;
}

Outcome<> ConfinedDir::create_directories(std::string_view path) const {
  auto components = split_relative_path(path);
  if (!components) return fail(components.error());
  auto dir = open_beneath(root_.get(), *components, true);
  if (!dir) return path_error("Failed to create folder", path, dir.error());
  return ok_status();
}

Outcome<> ConfinedDir::rename(std::string_view source, std::string_view target, bool overwrite) const {
  auto from = parent_of(source, false);
  if (!from) return path_error("Failed to rename", source, from.error());
  auto to = parent_of(target, true);
  if (!to) return path_error("Failed to rename to", target, to.error());
  if (from->second.empty() || to->second.empty()) return path_error("Failed to rename", source, "the data folder itself cannot be renamed");
  // RENAME_NOREPLACE lets the kernel test and rename in one step, leaving no gap for another
  // process to create the target. With overwrite, a folder can replace just an empty folder.
  unsigned flags = overwrite ? 0 : RENAME_NOREPLACE;
  if (::renameat2(from->first.get(), from->second.c_str(), to->first.get(), to->second.c_str(), flags) != 0) {
    if (errno == EEXIST) return path_error("Failed to rename", source, "target " + in_quotes(target) + " already exists");
    return path_error("Failed to rename", source, errno);
  }
  return ok_status();
}

Outcome<> ConfinedDir::copy(std::string_view source, std::string_view target, bool overwrite) const {
  auto source_parts = split_relative_path(source);
  auto target_parts = split_relative_path(target);
  if (!source_parts) return fail(source_parts.error());
  if (!target_parts) return fail(target_parts.error());
  // Copying "a" to "a/b" would make the copy part of its own source. Copying a path onto itself is
  // refused here too.
  if (starts_with_components(*target_parts, *source_parts)) {
    return path_error("Failed to copy", source, "a folder cannot be copied into itself");
  }
  auto from = parent_of(source, false);
  if (!from) return path_error("Failed to copy", source, from.error());
  auto to = parent_of(target, true);
  if (!to) return path_error("Failed to copy to", target, to.error());
  struct stat st{};
  // Looked up before the target is touched, so a missing source does not cost an existing target.
  if (::fstatat(from->first.get(), from->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return path_error("Failed to copy", source, errno);
  }
  struct stat existing{};
  if (::fstatat(to->first.get(), to->second.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!overwrite) return path_error("Failed to copy", source, "target " + in_quotes(target) + " already exists");
    // With a folder on either side the old target goes first: two folders would merge, and a file
    // cannot be renamed over a folder. File over file is left to the replacing rename.
    if (S_ISDIR(existing.st_mode) || S_ISDIR(st.st_mode)) {
      if (auto removed = remove_tree_at(to->first.get(), to->second); !removed) {
        return path_error("Failed to copy to", target, removed.error());
      }
    }
  }
  auto copied = copy_at(from->first.get(), from->second, to->first.get(), to->second);
  if (!copied) return path_error("Failed to copy", source, copied.error());
  return ok_status();
}

Outcome<> ConfinedDir::remove(std::string_view path, bool recursive) const {
  auto parent = parent_of(path, false);
  if (!parent) return path_error("Failed to delete", path, parent.error());
  auto& [dir, name] = *parent;
  if (name.empty()) return path_error("Failed to delete", path, "the data folder itself cannot be deleted");
  struct stat st{};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return path_error("Failed to delete", path, errno);
  Outcome<> removed = ok_status();
  if (S_ISDIR(st.st_mode) && recursive) {
    removed = remove_tree_at(dir.get(), name);
  } else if (::unlinkat(dir.get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    removed = fail(storage::os_error_text(errno));
  }
  if (!removed) return path_error("Failed to delete", path, removed.error());
  return ok_status();
}

Result<EntryStat> ConfinedDir::stat(std::string_view path) const {
  auto parent = parent_of(path, false);
  if (!parent) {
    // parent_of() passes on text alone, so a missing parent is recognised by its wording. If that
    // text changes there, a missing parent turns from "does not exist" into an error here.
    if (parent.error() == storage::os_error_text(ENOENT)) return EntryStat{};
    return path_error("Failed to stat", path, parent.error());
  }
  auto& [dir, name] = *parent;
  struct stat st{};
  // An empty name is the root, which "." reaches through its own descriptor. For a link, the
  // answer describes the link.
  if (::fstatat(dir.get(), name.empty() ? "." : name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryStat{};
    return path_error("Failed to stat", path, errno);
  }
  // The first time is st_ctim, the last change of the inode, which also moves on a chmod; the
  // second is the last change of the contents.
  return EntryStat{true, type_of(st.st_mode), static_cast<uint64_t>(st.st_size), to_ms(st.st_ctim), to_ms(st.st_mtim)};
}

// Errors, missing entries, links and special files count as 0.
uint64_t ConfinedDir::size(std::string_view path) const {
  auto entry = stat(path);
  if (!entry || !entry->exists) return 0;
  if (entry->type == EntryType::File) return entry->size;
  if (entry->type != EntryType::Directory) return 0;
  auto resolved = resolve(path);
  return resolved ? storage::dir_size_recursive(*resolved) : 0;
}

// Merges into what `target` already holds and stops at the first failure, leaving the entries
// copied so far.
Outcome<> ConfinedDir::copy_all_into(const ConfinedDir& target) const {
  for (const auto& name : names_in(root_.get())) {
    if (auto copied = copy_at(root_.get(), name, target.root_.get(), name); !copied) {
      return path_error("Failed to copy", name, copied.error());
    }
  }
  return ok_status();
}

// write() may take fewer bytes than offered, so the rest is offered again: of 100,000 bytes with
// 65,536 taken, 34,464 remain. An interrupted call is repeated unchanged.
Outcome<> write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(storage::os_error_text(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return ok_status();
}

}  // namespace velnor::extensions
