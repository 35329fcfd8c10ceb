// File access confined beneath one folder. Every path is relative; "..",
// absolute paths and NUL are refused before anything is opened, and each
// component is opened beneath the folder without following links
// (openat2 RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS, else an O_NOFOLLOW walk), so
// neither a name nor a link planted inside can lead outside. Links are
// listed and removed, never followed. "\" counts as a separator, so paths
// written for other systems resolve the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace velnor::extensions {

namespace fs = std::filesystem;

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Entry types as extensions see them.
enum class EntryType : int { Unknown = 0, File = 1, Directory = 2, SymbolicLink = 64 };

struct EntryStat {
  bool exists = false;
  EntryType type = EntryType::Unknown;
  uint64_t size = 0;
  int64_t ctime_ms = 0;
  int64_t mtime_ms = 0;
};

// The components of a relative path; "" and "." name the folder itself.
Result<std::vector<std::string>> split_relative_path(std::string_view path);

class ConfinedDir {
 public:
  // Opens `root` (created with its parents when `create`); `root` itself
  // must be a real folder, not a link.
  static Result<ConfinedDir> open(const fs::path& root, bool create);

  const fs::path& root() const { return root_path_; }
  // root/path, checked but not opened.
  Result<fs::path> resolve(std::string_view path) const;

  Result<std::string> read(std::string_view path, uint64_t max_bytes = UINT64_MAX) const;
  // Writes through a temporary file renamed over the target; creates parents.
  Outcome<> write(std::string_view path, std::string_view data) const;
  // Puts a copy of an outside file (opened as given) at `path`, the same way.
  Outcome<> write_from_file(std::string_view path, const fs::path& source) const;
  // Creates a new file (never replacing one), with its parent folders.
  Result<Fd> create_new_file(std::string_view path) const;
  // Renames a file from outside (on the same file system) onto `path`.
  Outcome<> move_in(const fs::path& outside, std::string_view path) const;
  Result<std::vector<std::pair<std::string, EntryType>>> list(std::string_view path) const;
  Outcome<> create_directories(std::string_view path) const;
  Outcome<> rename(std::string_view source, std::string_view target, bool overwrite) const;
  Outcome<> copy(std::string_view source, std::string_view target, bool overwrite) const;
  Outcome<> remove(std::string_view path, bool recursive) const;
  Result<EntryStat> stat(std::string_view path) const;
  // Bytes of the file or tree at `path`; 0 when absent.
  uint64_t size(std::string_view path) const;
  // Copies this whole folder's content into `target`.
  Outcome<> copy_all_into(const ConfinedDir& target) const;

 private:
  ConfinedDir(Fd root, fs::path root_path) : root_(std::move(root)), root_path_(std::move(root_path)) {}
  // The folder holding the last component, and that component's name.
  Result<std::pair<Fd, std::string>> parent_of(std::string_view path, bool create_parents) const;
  Result<Fd> open_dir(std::string_view path) const;

  Fd root_;
  fs::path root_path_;
};

// Removes a file or a whole tree below a folder, never following links.
Outcome<> remove_tree_at(int dir_fd, const std::string& name);
// Writes every byte, retrying interrupted and short writes.
Outcome<> write_all(int fd, const char* data, size_t size);
// Bytes of the files below a folder, never following links.
uint64_t tree_size_at(int dir_fd, const std::string& name);

}  // namespace velnor::extensions
