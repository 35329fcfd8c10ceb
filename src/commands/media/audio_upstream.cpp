/*
 * Runs one upstream GET on the calling thread and hands its body on piece by piece.
 * send_audio_upstream_request builds the request and waits for the response head; the transfer it
 * returns then feeds an AudioBodyPump, whose next() is called until it gives End or Error, unless
 * drop() closes the exchange earlier.
 */
#include "commands/media/audio_upstream.h"

#include "commands/media/audio_media_server.h"

namespace velnor::media {
namespace {

std::string without_url(std::string text, const std::string& url) {
  // An empty string is found at any position and erasing it makes no progress, so the loop below
  // would not end.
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
    // Byte ranges count in the encoded form of a response, so identity keeps the offsets on the
    // audio's own bytes.
    config.headers.emplace_back("accept-encoding", "identity");
  }
  config.connect_timeout_ms = client.connect_timeout_ms;
  config.idle_timeout_ms = client.idle_timeout_ms;
  config.max_redirections = 0;  // the proxy checks every target itself
  config.decode_body = false;   // the bytes go on as the upstream sent them
  config.http1_only = client.http1_only;
  config.client_accept = false;  // only the agent and the range go upstream
  auto transfer = services::HttpTransfer::create(std::move(config));
  if (!transfer) return fail(without_url(transfer.error(), url));

  auto head = (*transfer)->start_here(group);
  if (!head) return fail(without_url(head.error(), url));
  return UpstreamReply{std::move(*head), std::move(*transfer)};
}

AudioBodyItem AudioBodyPump::next() {
  auto chunk = transfer_->read_here();
  if (!chunk) return {AudioBodyItem::Kind::Error, "Audio stream failed: " + chunk.error()};
  if (chunk->end) return {AudioBodyItem::Kind::End, {}};
  return {AudioBodyItem::Kind::Bytes, std::move(chunk->bytes)};
}

void AudioBodyPump::drop() { transfer_->close_here(); }

}  // namespace velnor::media
