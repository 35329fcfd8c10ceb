#include "commands/media/audio_upstream.h"

#include <future>

#include "commands/media/audio_media_server.h"

namespace velnor::media {
namespace {

std::string without_url(std::string text, const std::string& url) {
  if (url.empty()) return text;
  for (size_t at = text.find(url); at != std::string::npos; at = text.find(url, at)) text.erase(at, url.size());
  return text;
}

}  // namespace

Result<UpstreamReply> send_audio_upstream_request(const AudioHttpClient& client, const std::string& url,
                                                  const std::optional<std::string>& range,
                                                  const std::shared_ptr<services::TransferGroup>& group) {
  services::HttpRequestConfig config;
  config.method = "GET";
  config.url = url;
  config.headers = {{"user-agent", std::string(kAudioUserAgent)}};
  if (range) {
    config.headers.emplace_back("range", *range);
    config.headers.emplace_back("accept-encoding", "identity");
  }
  config.connect_timeout_ms = client.connect_timeout_ms;
  config.idle_timeout_ms = client.idle_timeout_ms;
  config.max_redirections = 0;  // the proxy checks every target itself
  config.decode_body = false;   // the bytes go on as the upstream sent them
  config.http1_only = client.http1_only;
  auto transfer = services::HttpTransfer::create(std::move(config));
  if (!transfer) return fail(without_url(transfer.error(), url));

  std::promise<Result<services::HttpResponseHead>> head_promise;
  auto head_future = head_promise.get_future();
  (*transfer)->start(group, [&head_promise](Result<services::HttpResponseHead> head) {
    head_promise.set_value(std::move(head));
  });
  auto head = head_future.get();
  if (!head) return fail(without_url(head.error(), url));
  return UpstreamReply{std::move(*head), std::move(*transfer)};
}

namespace {
// Reads answered at once run on the reader's thread, inside request_more:
// such an answer must not start the next read itself, or the first chunk
// would wait until the whole queue had been filled by copies.
thread_local int reads_in_progress = 0;
}  // namespace

AudioBodyItem AudioBodyPump::next() {
  request_more();
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return !items_.empty(); });
  AudioBodyItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void AudioBodyPump::drop() {
  {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    items_.clear();
  }
  transfer_->cancel();
}

void AudioBodyPump::request_more() {
  {
    std::lock_guard lock(mutex_);
    if (reading_ || finished_ || dropped_ || items_.size() >= kAudioBodyQueueItems) return;
    reading_ = true;
  }
  // The answer may come at once, on this thread: no lock is held here.
  ++reads_in_progress;
  transfer_->read([self = shared_from_this()](Result<services::BodyChunk> chunk) { self->on_chunk(std::move(chunk)); });
  --reads_in_progress;
}

void AudioBodyPump::on_chunk(Result<services::BodyChunk> chunk) {
  bool answered_later = reads_in_progress == 0;
  {
    std::lock_guard lock(mutex_);
    reading_ = false;
    if (dropped_) return;
    if (!chunk) {
      items_.push_back({AudioBodyItem::Kind::Error, "Audio stream failed: " + chunk.error()});
      finished_ = true;
    } else if (chunk->end) {
      items_.push_back({AudioBodyItem::Kind::End, {}});
      finished_ = true;
    } else {
      items_.push_back({AudioBodyItem::Kind::Bytes, std::move(chunk->bytes)});
    }
  }
  ready_.notify_all();
  // On the transfer's thread: read ahead while the response body is written.
  if (answered_later) request_more();
}

}  // namespace velnor::media
