// The download of one icon: a GET on a client of its own, the status and the
// content type checked from the head before any body is read, the body read
// up to the size limit, then stored under its key.
#include <memory>

#include "commands/site_icon_cache/site_icon_cache.h"
#include "services/http_transfer.h"

namespace velnor::site_icons {
namespace {

// A stalled connect should not keep the command open for the system's minutes.
constexpr long kConnectTimeoutMs = 30000;
// Nor may a server that accepted and then sends nothing.
constexpr long kIdleTimeoutMs = 30000;

SiteIconCacheError error_with(SiteIconErrorKind kind, std::string message) {
  SiteIconCacheError error;
  error.kind = kind;
  error.message = std::move(message);
  return error;
}

std::optional<std::string> first_header(const services::HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// One fetch from its head to its reply; kept alive by the callback waiting on it.
struct IconFetch : std::enable_shared_from_this<IconFetch> {
  std::string key;
  fs::path dir;
  SiteIconFetchReply reply;
  std::shared_ptr<services::HttpTransfer> transfer;
  std::string content_type;
  std::string extension;
  std::string body;

  void fail_with(SiteIconCacheError error) { reply(Err{std::move(error)}); }

  void on_head(Result<services::HttpResponseHead> head) {
    if (!head) return fail_with(error_with(SiteIconErrorKind::Network, "site icon download failed: " + head.error()));
    if (head->status < 200 || head->status > 299) {
      transfer->cancel();
      SiteIconCacheError error;
      error.kind = SiteIconErrorKind::HttpStatus;
      error.status = static_cast<uint16_t>(head->status);
      return fail_with(std::move(error));
    }
    content_type = normalize_content_type(first_header(head->headers, "content-type"));
    auto ext = site_icon_file_extension(content_type);
    if (!ext) {
      transfer->cancel();
      return fail_with(std::move(ext).error());
    }
    extension = std::move(*ext);
    read_next();
  }

  void read_next() {
    transfer->read([self = shared_from_this()](Result<services::BodyChunk> chunk) { self->on_chunk(std::move(chunk)); });
  }

  void on_chunk(Result<services::BodyChunk> chunk) {
    if (!chunk) return fail_with(error_with(SiteIconErrorKind::Read, "site icon read failed: " + chunk.error()));
    if (chunk->end) return reply(store_site_icon(dir, key, content_type, extension, body));
    body += chunk->bytes;
    if (body.size() > kMaxSiteIconBytes) {
      // Enough has arrived to refuse it; the rest is not read.
      transfer->cancel();
      SiteIconCacheError error;
      error.kind = SiteIconErrorKind::TooLarge;
      error.byte_size = body.size();
      error.max_bytes = kMaxSiteIconBytes;
      return fail_with(std::move(error));
    }
    read_next();
  }
};

}  // namespace

void fetch_site_icon(const std::string& cache_key, const std::string& url, SiteIconFetchReply reply) {
  if (!is_valid_cache_key(cache_key)) {
    return reply(Err{error_with(SiteIconErrorKind::InvalidCacheKey, std::string(kInvalidCacheKey))});
  }
  auto parsed = validate_site_icon_url(url);
  if (!parsed) return reply(Err{std::move(parsed).error()});
  auto dir = site_icon_cache_dir();
  if (!dir) return reply(Err{error_with(SiteIconErrorKind::Setup, dir.error())});

  services::HttpRequestConfig config;
  config.method = "GET";
  config.url = parsed->href();
  config.headers = {{"user-agent", std::string(kSiteIconUserAgent)}};
  config.connect_timeout_ms = kConnectTimeoutMs;
  config.idle_timeout_ms = kIdleTimeoutMs;
  config.max_redirections = kMaxSiteIconRedirects;
  auto transfer = services::HttpTransfer::create(std::move(config));
  if (!transfer) return reply(Err{error_with(SiteIconErrorKind::Setup, "create site icon client: " + transfer.error())});

  auto fetch = std::make_shared<IconFetch>();
  fetch->key = cache_key;
  fetch->dir = std::move(*dir);
  fetch->reply = std::move(reply);
  fetch->transfer = *transfer;
  // One client per fetch, on a thread of its own: nothing is shared between fetches.
  (*transfer)->start(std::make_shared<services::TransferGroup>(),
                     [fetch](Result<services::HttpResponseHead> head) { fetch->on_head(std::move(head)); });
}

}  // namespace velnor::site_icons
