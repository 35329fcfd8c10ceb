// The proxy's side of an upstream exchange: one GET on one of the two clients,
// waited for until its head is in, and the pump that hands the body on through
// a queue of a few chunks, so that a slow audio element holds the upstream back.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/media/media_states.h"
#include "services/http_transfer.h"

namespace velnor::media {

struct UpstreamReply {
  services::HttpResponseHead head;
  std::shared_ptr<services::HttpTransfer> transfer;
};

// Sends GET `url` with the proxy's user agent (and, with a range, `range` and
// `accept-encoding: identity`); the head, or the send error without the URL.
Result<UpstreamReply> send_audio_upstream_request(const AudioHttpClient& client, const std::string& url,
                                                  const std::optional<std::string>& range,
                                                  const std::shared_ptr<services::TransferGroup>& group);

// One item of the response body: bytes, the end, or "Audio stream failed: …".
struct AudioBodyItem {
  enum class Kind { Bytes, End, Error };
  Kind kind = Kind::End;
  std::string bytes;  // Bytes: the chunk; Error: the message
};

class AudioBodyPump : public std::enable_shared_from_this<AudioBodyPump> {
 public:
  explicit AudioBodyPump(std::shared_ptr<services::HttpTransfer> transfer) : transfer_(std::move(transfer)) {}
  // Waits for the next item; reading goes on while fewer than the queue's items wait.
  AudioBodyItem next();
  // The response body went away: the upstream exchange ends.
  void drop();

 private:
  void request_more();
  void on_chunk(Result<services::BodyChunk> chunk);

  std::shared_ptr<services::HttpTransfer> transfer_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<AudioBodyItem> items_;
  bool reading_ = false;
  bool finished_ = false;
  bool dropped_ = false;
};

}  // namespace velnor::media
