/*
 * Reads a whole file through a single descriptor. Type and size are checked on the opened
 * descriptor, not on the path, so renaming the path meanwhile cannot swap the file that was
 * checked.
 */
#include "support/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "paths/storage_layout.h"

namespace velnor::image_file {

Result<std::vector<uint8_t>> read_image_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(storage::os_error_text(errno));
  // Closes the descriptor on every later return.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(storage::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string("not a regular file"));
  if (static_cast<uint64_t>(st.st_size) > kMaxImageFileBytes) return fail(std::string("the file is larger than 900 MiB"));
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t filled = 0;
  // A read may return less than asked, so each pass continues at `filled`. An empty file skips the
  // loop and gives an empty vector.
  while (filled < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(storage::os_error_text(errno));
    if (n == 0) break;  // the file shrank while it was read
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace velnor::image_file
