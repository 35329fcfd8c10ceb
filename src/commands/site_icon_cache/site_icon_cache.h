// The site-icon cache: downloaded site icons kept as files in one folder of
// the cache directory, each named by its cache key (64 lower-case hex digits)
// and an extension chosen from the response's content type. The host keeps
// no index; the web UI computes the keys and owns the index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/url.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::site_icons {

namespace fs = std::filesystem;

// Largest icon body that is stored.
inline constexpr uint64_t kMaxSiteIconBytes = 524288;
// Redirects followed before a fetch fails.
inline constexpr long kMaxSiteIconRedirects = 5;
inline constexpr std::string_view kSiteIconUserAgent = "Velnor/1.0";
inline constexpr std::string_view kInvalidCacheKey = "invalid site icon cache key";

enum class SiteIconErrorKind {
  InvalidCacheKey,
  InvalidUrl,
  Setup,
  Network,
  HttpStatus,
  UnsupportedContentType,
  Read,
  TooLarge,
  Filesystem,
};

// The failure of a fetch; which members matter depends on the kind.
struct SiteIconCacheError {
  SiteIconErrorKind kind = SiteIconErrorKind::Setup;
  std::string message;       // the kinds that carry a message
  uint16_t status = 0;       // HttpStatus
  std::string content_type;  // UnsupportedContentType
  uint64_t byte_size = 0;    // TooLarge
  uint64_t max_bytes = 0;    // TooLarge
};

// {"kind": camelCase kind, then the kind's snake_case members}.
json serialize_site_icon_error(const SiteIconCacheError& error);

struct SiteIconFetchResult {
  std::string local_path;
  uint64_t byte_size = 0;
  std::string content_type;
};
// {"localPath", "byteSize", "contentType"}, in this order.
json to_json(const SiteIconFetchResult& result);

// 64 characters, each 0-9 or a-f: the only names that reach the folder.
bool is_valid_cache_key(std::string_view key);

// <cache>/site-icons, created with its parents; the error is a message.
Result<fs::path> site_icon_cache_dir();

// An absolute http or https URL, or an InvalidUrl error.
Result<net::Url, SiteIconCacheError> validate_site_icon_url(std::string_view text);

// The type before any ";", trimmed and lower-cased; "application/octet-stream"
// for no header, an empty type or a value with bytes outside tab and 0x20-0x7E.
std::string normalize_content_type(const std::optional<std::string>& header);

// The file extension of a normalised content type, or UnsupportedContentType.
Result<std::string, SiteIconCacheError> site_icon_file_extension(const std::string& content_type);

// Deletes every file whose name begins with the key and a dot; ignores failures.
void remove_site_icon_files(const fs::path& dir, std::string_view key);
// The same, sparing the file at `kept`.
void remove_other_site_icon_files(const fs::path& dir, std::string_view key, const fs::path& kept);

// Writes a fetched body under its key: a temporary file first, then a rename
// onto the final name, then the key's files of other types go.
Result<SiteIconFetchResult, SiteIconCacheError> store_site_icon(const fs::path& dir, std::string_view key,
                                                                 const std::string& content_type,
                                                                 const std::string& extension,
                                                                 const std::string& body);

// Downloads one icon and stores it; `reply` is called exactly once, from any thread.
using SiteIconFetchReply = std::function<void(Result<SiteIconFetchResult, SiteIconCacheError>)>;
void fetch_site_icon(const std::string& cache_key, const std::string& url, SiteIconFetchReply reply);

// Deletes the files of each key in order; the first invalid key ends it.
Outcome<> remove_site_icons(const std::vector<std::string>& keys);
// Empties the folder (it is deleted and made again).
Outcome<> clear_site_icons();
// Bytes of every file in the folder, temporary files included.
Result<uint64_t> site_icon_cache_size();

}  // namespace velnor::site_icons
