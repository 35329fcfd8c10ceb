// The proxy's side of an upstream exchange: one GET on one of the two clients,
// driven on the server worker that answers the request (no thread hand-over
// between the upstream's first byte and the response's), until its head is
// in, and then piece by piece as the response body is written.
#pragma once

#include <memory>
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

// The response body's side of the exchange, on the server worker that writes
// it: each next() drives the upstream exchange until it has the next piece,
// so a slow audio element holds the upstream back through its own socket.
class AudioBodyPump {
 public:
  explicit AudioBodyPump(std::shared_ptr<services::HttpTransfer> transfer) : transfer_(std::move(transfer)) {}
  AudioBodyItem next();
  // The response body went away: the upstream exchange ends.
  void drop();

 private:
  std::shared_ptr<services::HttpTransfer> transfer_;
};

}  // namespace velnor::media
