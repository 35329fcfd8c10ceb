/*
 * Turns a requested path into the bytes and content type of a local file, provided the file lies
 * under a configured folder or was granted on its own. Scope patterns become folders first; a
 * request is then decoded, resolved to its real path and compared with the real path of each
 * folder, and after that with the grants. Reading starts from that resolved path and checks the
 * opened descriptor again before it fills the response. The grants are one process-wide set
 * guarded by a mutex, so adding and looking up may happen on different threads.
 */
#include "assets/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "assets/asset_server.h"
#include "paths/storage_layout.h"
#include "support/text.h"
#include "support/temp_files.h"

namespace velnor::assets {
namespace {

Err<LocalFileFailure> failure(LocalFileError kind, std::string message) {
  return Err<LocalFileFailure>{LocalFileFailure{kind, std::move(message)}};
}

// Compares whole segments, so "/a/../b" is caught at its third segment while "/a..b" passes. The
// loop runs while start equals the size as well, which covers an empty path and the empty segment
// after a trailing slash.
bool has_dot_dot_segment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Walks both paths component by component, because a plain text prefix test would put "/data/app2"
// inside "/data/app". Both arguments need to be canonical, since links and dots are not resolved
// here.
bool is_inside(const fs::path& file, const fs::path& root) {
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *r) return false;
  }
  return f != file.end();  // the root itself is not a file inside it
}

}  // namespace

std::vector<fs::path> local_file_roots(const std::vector<std::string>& scope) {
  std::vector<fs::path> roots;
  for (std::string pattern : scope) {
    if (!text::ends_with(pattern, "/**")) continue;  // only whole folders are granted
    pattern.resize(pattern.size() - 3);
    std::string_view rest = pattern;
    std::optional<fs::path> base;
    auto take = [&](std::string_view variable, auto resolve) {
      if (!text::starts_with(rest, variable)) return;
      rest.remove_prefix(variable.size());
      base = resolve();
    };
    take("$OCR_HISTORY", [] { auto d = storage::ocr_history_dir(); return d ? std::optional(*d) : std::nullopt; });
    take("$CACHE", [] { auto d = storage::client_cache_dir(); return d ? std::optional(*d) : std::nullopt; });
    take("$PRIVATE_TEMP", [] { return std::optional(temp::private_temp_dir()); });
    if (!base || (!rest.empty() && rest.front() != '/')) continue;
    fs::path root = *base;
    // The leading slash is dropped because appending an absolute path with /= would replace the
    // base folder.
    if (!rest.empty()) root /= fs::path(std::string(rest.substr(1)));
    roots.push_back(root);
  }
  return roots;
}

void LocalFileGrants::grant(const fs::path& path) {
  std::error_code ec;
  // The set holds canonical paths, the same form resolve_local_file looks up, so a file granted
  // through a link is found by its real location.
  fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(real, ec)) return;
  std::lock_guard lock(mutex_);
  files_.insert(std::move(real));
}

bool LocalFileGrants::contains(const fs::path& real_path) const {
  std::lock_guard lock(mutex_);
  return files_.count(real_path) > 0;
}

LocalFileGrants& local_file_grants() {
  static LocalFileGrants grants;
  return grants;
}

Result<fs::path, LocalFileFailure> resolve_local_file(std::string_view request_path, const std::vector<fs::path>& roots,
                                                       const LocalFileGrants* grants) {
  // The query and fragment are cut before decoding, so an encoded "%3F" or "%23" stays part of the
  // file name.
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  // One slash belongs to the URL, not to the file: "/%2Fhome%2Fa.png" becomes "%2Fhome%2Fa.png"
  // and decodes to "/home/a.png".
  if (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  std::string path = percent_decode(raw);
  // These tests run on the decoded text, so encoded dots and slashes are seen too. A NUL is
  // refused because system calls would end the name there.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos || has_dot_dot_segment(path)) {
    return failure(LocalFileError::BadPath, "invalid file path: " + path);
  }
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return failure(LocalFileError::NotFound, "file not found: " + path);
  for (const auto& root : roots) {
    // Roots are resolved for each request, so a folder created later or reached through a link
    // still matches the file's real path.
    fs::path real_root = fs::canonical(root, ec);
    if (ec) continue;  // a folder that does not exist yet holds nothing
    if (is_inside(real, real_root)) return real;
  }
  if (grants && grants->contains(real)) return real;
  return failure(LocalFileError::Refused, "path not allowed: " + path);
}

Result<LocalFileResponse, LocalFileFailure> read_local_file(std::string_view request_path,
                                                            const std::vector<fs::path>& roots,
                                                            const LocalFileGrants* grants) {
  auto resolved = resolve_local_file(request_path, roots, grants);
  if (!resolved) return Err<LocalFileFailure>{resolved.error()};
  const std::string path = resolved->string();
  // The resolved path holds no links; O_NOFOLLOW keeps a swapped-in last one out.
  // O_NONBLOCK: a FIFO put in place of a file is refused below instead of
  // holding the open until someone writes to it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failure(LocalFileError::Unreadable, "cannot read " + path + ": " + storage::os_error_text(errno));
  struct stat st {};
  // The type and size come from the open descriptor and so describe the very file being read,
  // whatever the path names by now.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uintmax_t>(st.st_size) > kMaxLocalFileBytes) {
    ::close(fd);
    return failure(LocalFileError::Refused, "not a servable file: " + path);
  }
  LocalFileResponse response;
  response.body.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < response.body.size()) {
    ssize_t n = ::read(fd, response.body.data() + done, response.body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // If the file became shorter after its size was taken, the unread tail is cut off here instead
  // of being served as zero bytes.
  response.body.resize(done);
  response.mime_type = mime_type_for(path, response.body);
  // A local file is shown as an image or a sound, never run as a page.
  if (response.mime_type == "text/html") response.mime_type = "application/octet-stream";
  return response;
}

}  // namespace velnor::assets
