/*
 * Keeps site icons as files named key, dot, extension in one folder, with no index beside them, so
 * every lookup by key is a scan of file names. A fetched icon passes through URL validation,
 * content type normalisation and the extension table before its body is stored. Storing writes a
 * hidden temporary file, renames it to the final name and then deletes the key's other files.
 * Failures of a fetch carry a kind that decides which JSON members are sent, whereas the folder
 * operations report plain text.
 */
#include "commands/site_icon_cache/site_icon_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "commands/extensions/plugin_layout.h"
#include "paths/dir_size.h"
#include "paths/storage_layout.h"
#include "support/text.h"

namespace velnor::site_icons {
namespace {

// Stands in for a missing or unusable header. It is absent from the table below, so such a
// response ends as UnsupportedContentType.
constexpr std::string_view kOctetStream = "application/octet-stream";

struct KnownType {
  std::string_view content_type;
  std::string_view extension;
};

constexpr std::array<KnownType, 8> kKnownTypes = {{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/jpg", "jpg"},
    {"image/webp", "webp"},
    {"image/x-icon", "ico"},
    {"image/ico", "ico"},
    {"image/vnd.microsoft.icon", "ico"},
    {"image/svg+xml", "svg"},
}};

std::string_view kind_name(SiteIconErrorKind kind) {
  switch (kind) {
    case SiteIconErrorKind::InvalidCacheKey: return "invalidCacheKey";
    case SiteIconErrorKind::InvalidUrl: return "invalidUrl";
    case SiteIconErrorKind::Setup: return "setup";
    case SiteIconErrorKind::Network: return "network";
    case SiteIconErrorKind::HttpStatus: return "httpStatus";
    case SiteIconErrorKind::UnsupportedContentType: return "unsupportedContentType";
    case SiteIconErrorKind::Read: return "read";
    case SiteIconErrorKind::TooLarge: return "tooLarge";
    case SiteIconErrorKind::Filesystem: return "filesystem";
  }
  // Reached only by a value outside the enumeration, since the switch returns for each named kind.
  return "setup";
}

SiteIconCacheError with_message(SiteIconErrorKind kind, std::string message) {
  SiteIconCacheError error;
  error.kind = kind;
  error.message = std::move(message);
  return error;
}

bool is_header_byte(char ch) {
  // The cast makes the range test independent of whether char is signed: byte 0xE9 becomes 233,
  // which is above 0x7e, and is refused.
  auto c = static_cast<unsigned char>(ch);
  return c == '\t' || (c >= 0x20 && c <= 0x7e);
}

// Writes the whole body to a new or truncated file; the error is the system's text.
Outcome<> write_file(const fs::path& path, const std::string& body) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, instead of
  // writing to the link's target.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(storage::os_error_text(errno));
  // One write may accept only part of the data. With 100 bytes and a first write of 60, the next
  // call starts at offset 60 and asks for 40. An empty body skips the loop and leaves an empty
  // file.
  for (size_t done = 0; done < body.size();) {
    ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(storage::os_error_text(err));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a write error only at close, so a failure here counts as a failed
  // write and keeps the file from being renamed into place.
  if (::close(fd) != 0) return fail(storage::os_error_text(errno));
  return ok_status();
}

// Deletes the key's files, sparing the one at kept unless that is null. A folder that cannot be
// opened ends the call silently, and a file that cannot be removed does not stop the others.
void remove_key_files(const fs::path& dir, std::string_view key, const fs::path* kept) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  // The dot ends the key, so a key "ab" matches "ab.png" but not "abc.png".
  std::string prefix = std::string(key) + ".";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    if (text::sanitize_utf8(name) != name) continue;  // not valid Unicode
    if (!text::starts_with(name, prefix)) continue;
    // Paths are compared as text, not by the file they reach, so kept must be built from the same
    // dir value that is scanned here.
    if (kept != nullptr && path == *kept) continue;
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

}  // namespace

json serialize_site_icon_error(const SiteIconCacheError& error) {
  json out = json::object();
  out["kind"] = kind_name(error.kind);
  switch (error.kind) {
    case SiteIconErrorKind::HttpStatus:
      out["status"] = error.status;
      break;
    case SiteIconErrorKind::UnsupportedContentType:
      out["content_type"] = error.content_type;
      break;
    case SiteIconErrorKind::TooLarge:
      out["byte_size"] = error.byte_size;
      out["max_bytes"] = error.max_bytes;
      break;
    // The remaining kinds are described by their message alone. The three cases above send their
    // own members and no message.
    default:
      out["message"] = error.message;
  }
  return out;
}

json to_json(const SiteIconFetchResult& result) {
  json out = json::object();
  out["localPath"] = result.local_path;
  out["byteSize"] = result.byte_size;
  out["contentType"] = result.content_type;
  return out;
}

bool is_valid_cache_key(std::string_view key) {
  // Upper-case digits are refused. An accepted key holds neither a dot nor a path separator, so it
  // cannot name another folder, and the prefix match on key plus dot is exact.
  return key.size() == 64 &&
         std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<fs::path> site_icon_cache_dir() {
  auto cache = storage::client_cache_dir();
  if (!cache) return fail(cache.error());
  return storage::ensure_dir(*cache / "site-icons", "site icon cache dir");
}

Result<net::Url, SiteIconCacheError> validate_site_icon_url(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url) {
    return Err{with_message(SiteIconErrorKind::InvalidUrl,
                            "invalid site icon URL: " + std::string(net::url_error_text(url.error())))};
  }
  if (url->scheme != "http" && url->scheme != "https") {
    return Err{with_message(SiteIconErrorKind::InvalidUrl, "site icon URL must be HTTP(S)")};
  }
  return std::move(*url);
}

std::string normalize_content_type(const std::optional<std::string>& header) {
  if (!header || !std::all_of(header->begin(), header->end(), is_header_byte)) return std::string(kOctetStream);
  std::string_view value = *header;
  // Without a semicolon, find gives npos and substr keeps the whole value. "Image/PNG; q=1" is cut
  // to "Image/PNG" and lower-cased to "image/png".
  std::string_view type = text::trim_unicode(value.substr(0, value.find(';')));
  if (type.empty()) return std::string(kOctetStream);
  return text::ascii_lower(type);
}

Result<std::string, SiteIconCacheError> site_icon_file_extension(const std::string& content_type) {
  for (const auto& known : kKnownTypes) {
    if (known.content_type == content_type) return std::string(known.extension);
  }
  SiteIconCacheError error;
  error.kind = SiteIconErrorKind::UnsupportedContentType;
  error.content_type = content_type;
  return Err{std::move(error)};
}

void remove_site_icon_files(const fs::path& dir, std::string_view key) { remove_key_files(dir, key, nullptr); }

void remove_other_site_icon_files(const fs::path& dir, std::string_view key, const fs::path& kept) {
  remove_key_files(dir, key, &kept);
}

// Neither the key nor the extension is checked here, so callers must pass a valid key and an
// extension from the table, and dir must already exist.
Result<SiteIconFetchResult, SiteIconCacheError> store_site_icon(const fs::path& dir, std::string_view key,
                                                                 const std::string& content_type,
                                                                 const std::string& extension,
                                                                 const std::string& body) {
  fs::path final_path = dir / (std::string(key) + "." + extension);
  std::string uuid;
  try {
    // The random part gives each store its own temporary file, so two stores of one key do not
    // write into each other's. An exception from the generator is turned into a Filesystem error.
    uuid = extensions::new_v4_uuid();
  } catch (const std::exception& e) {
    return Err{with_message(SiteIconErrorKind::Filesystem, "write site icon temp file: " + std::string(e.what()))};
  }
  // The leading dot keeps a key's prefix match off files still being written.
  fs::path temp_path = dir / ("." + std::string(key) + "." + uuid + ".part");
  std::error_code ignored;
  if (auto written = write_file(temp_path, body); !written) {
    // Removes whatever was partly written. The result of this removal is dropped so that the write
    // error is the one reported.
    fs::remove(temp_path, ignored);
    return Err{with_message(SiteIconErrorKind::Filesystem, "write site icon temp file: " + written.error())};
  }
  std::error_code ec;
  // Both names lie in the same folder, so the rename replaces an older icon in one step and a
  // reader finds either the old file or the complete new one.
  fs::rename(temp_path, final_path, ec);
  if (ec) {
    fs::remove(temp_path, ignored);
    return Err{with_message(SiteIconErrorKind::Filesystem,
                            "commit site icon cache file: " + storage::os_error_text(ec))};
  }
  // An icon that changed its type leaves no stale copy under the old extension.
  remove_other_site_icon_files(dir, key, final_path);
  return SiteIconFetchResult{final_path.string(), body.size(), content_type};
}

Outcome<> remove_site_icons(const std::vector<std::string>& keys) {
  auto dir = site_icon_cache_dir();
  if (!dir) return fail(dir.error());
  for (const auto& key : keys) {
    // Keys are checked one at a time, not up front. For a valid, an invalid and another valid key,
    // the first key's files are already gone when the call fails, and the third key's stay.
    if (!is_valid_cache_key(key)) return fail(std::string(kInvalidCacheKey));
    remove_site_icon_files(*dir, key);
  }
  return ok_status();
}

Outcome<> clear_site_icons() {
  auto dir = site_icon_cache_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  (void)fs::symlink_status(*dir, ec);
  if (!ec) {
    // Temporary files of a store in progress go too, and that store then fails at its rename.
    fs::remove_all(*dir, ec);
    if (ec) return fail("clear site icon cache: " + storage::os_error_text(ec));
  }
  // Private to the user, as every folder of the storage is made.
  if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
    // EEXIST is accepted because another call may have made the folder again between the deletion
    // and this point.
    return fail("recreate site icon cache dir: " + storage::os_error_text(errno));
  }
  return ok_status();
}

Result<uint64_t> site_icon_cache_size() {
  // Resolving the folder also creates it, so asking for the size before any icon was stored
  // measures an empty folder and does not fail.
  auto dir = site_icon_cache_dir();
  if (!dir) return fail(dir.error());
  return storage::dir_size_recursive(*dir);
}

}  // namespace velnor::site_icons
