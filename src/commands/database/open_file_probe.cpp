/*
 * Answers whether a file is in use in two independent ways. One walks the numeric entries of /proc
 * and compares the device and inode behind each descriptor with the target's, so a hard link or
 * another spelling of the path still matches. The other asks the kernel for a conflicting record
 * lock. Both report false when they cannot look.
 */
#include "commands/database/open_file_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace velnor::database {
namespace {

bool is_number(const char* name) {
  if (*name == '\0') return false;
  for (; *name; ++name) {
    if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
  }
  return true;
}

// True when one of the process's descriptors refers to the file (dev, ino).
bool descriptors_refer_to(const std::string& fd_dir, const struct stat& target) {
  DIR* fds = ::opendir(fd_dir.c_str());
  if (fds == nullptr) return false;  // another user's process, or it has ended
  bool found = false;
  while (dirent* entry = ::readdir(fds)) {
    if (!is_number(entry->d_name)) continue;
    struct stat info{};
    std::string link = fd_dir + "/" + entry->d_name;
    // stat follows the descriptor's link to the open file itself. A descriptor closed since
    // readdir fails here and is passed over.
    if (::stat(link.c_str(), &info) == 0 && info.st_dev == target.st_dev && info.st_ino == target.st_ino) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

}  // namespace

bool process_holds_file_open(const std::filesystem::path& path) {
  struct stat target{};
  if (::stat(path.c_str(), &target) != 0) return false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(proc)) {
    if (!is_number(entry->d_name)) continue;
    if (descriptors_refer_to(std::string("/proc/") + entry->d_name + "/fd", target)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

bool lock_held_elsewhere(const std::filesystem::path& path, off_t start, off_t length) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock probe{};
  // A write lock conflicts with read and write locks alike, so F_GETLK reports either kind. It
  // takes no lock, so a read-only descriptor is enough.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace velnor::database
