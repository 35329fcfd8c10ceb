// The `velnor-asset` scheme: local files the web UI shows (OCR history
// images, cached site icons, capture images), limited to their folders.
// A request names the file by its absolute path, percent-encoded:
// velnor-asset://localhost/%2Fhome%2F…%2Fshot.png
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace velnor::assets {

namespace fs = std::filesystem;

enum class LocalFileError { BadPath, NotFound, Refused, Unreadable };

struct LocalFileFailure {
  LocalFileError kind;
  std::string message;
};

struct LocalFileResponse {
  std::vector<uint8_t> body;
  std::string mime_type;
};

// Files above this size are not served.
inline constexpr uintmax_t kMaxLocalFileBytes = 256u << 20;
// The policy header of every served local file: it is shown, never run.
inline constexpr std::string_view kLocalFilePolicy = "default-src 'none'; img-src 'self' data:; media-src 'self'; "
                                                     "style-src 'unsafe-inline'; sandbox";

// The folders whose files the web UI may show, from the configured scope
// ("$OCR_HISTORY/**", "$CACHE/site-icons/**", "$PRIVATE_TEMP/**", the last
// the private folder of temporary files of temp_files.h): each
// pattern names a folder and everything below it. Patterns whose folder
// cannot be named (no storage root, unknown variable) are left out.
std::vector<fs::path> local_file_roots(const std::vector<std::string>& scope);

// Single files outside the roots that the host handed to a page (picked in a
// file dialog, dropped on a window, listed on the clipboard): each is served
// by its exact real path, never its folder. Grants last as long as the process.
class LocalFileGrants {
 public:
  // Grants the file's real path; a path that names no regular file is ignored.
  void grant(const fs::path& path);
  bool contains(const fs::path& real_path) const;

 private:
  mutable std::mutex mutex_;
  std::set<fs::path> files_;
};

// The process's grants, which the asset scheme consults.
LocalFileGrants& local_file_grants();

// The real path of the requested file when it lies inside one of `roots`
// after every symbolic link is resolved, or is itself granted; ".." segments
// are refused outright.
Result<fs::path, LocalFileFailure> resolve_local_file(std::string_view request_path, const std::vector<fs::path>& roots,
                                                      const LocalFileGrants* grants = nullptr);
// resolve_local_file, then the file's bytes and content type (never HTML).
Result<LocalFileResponse, LocalFileFailure> read_local_file(std::string_view request_path,
                                                            const std::vector<fs::path>& roots,
                                                            const LocalFileGrants* grants = nullptr);

}  // namespace velnor::assets
