/*
 * Serves the body of a fallback response one chunk per call. A read looks up its stream,
 * subscribes to the stream's cancel signal, waits for its turn on the body and then asks the
 * transfer for a chunk. The stream stays in the map after a chunk, so the next call finds it, and
 * leaves at the end, on failure or on cancel. The signal is checked at each stage because a cancel
 * can arrive during any wait.
 */
#include <algorithm>
#include <limits>

#include "commands/extension_http/fallback.h"
#include "commands/extension_http/http_errors.h"
#include "logging/logging.h"
#include "services/http_service.h"

namespace velnor::extension_http {
namespace {

constexpr std::string_view kBodyCancelled = "Extension HTTP response body cancelled";

// One read of a body stream, from its lookup to its answer.
struct BodyRead {
  std::shared_ptr<ExtensionHttpFallbackState> state;
  std::string id;
  FallbackBodyStream stream;
  FallbackReply reply;
  uint64_t subscription = 0;

  services::HttpTransfer& response() { return stream.body->response(); }

  std::string url_fields() const {
    const auto& url = stream.info.url;
    return "method=" + stream.info.method + " scheme=" + url.scheme +
           " host=" + (url.host && !url.host->empty() ? *url.host : std::string("unknown")) +
           " path=" + url.pathname();
  }
  // Clamped at zero, so the log does not show a negative duration.
  int64_t elapsed_ms() const { return std::max<int64_t>(0, state->monotonic_ms() - stream.info.started_ms); }

  // The stream leaves the map; false (and the lock message answered) when the map refused.
  bool take() {
    // A missing entry still counts as success: fallback_cancel_body removes the stream before it
    // sets the signal, and the read must then still answer.
    auto taken = state->take_body_stream(id);
    if (!taken) reply(fail(taken.error()));
    return taken.ok();
  }

  void end_cancelled() {
    if (take()) reply(fail(std::string(kBodyCancelled)));
  }

  // False when the read has already been answered.
  bool start() {
    // A cancel of the stream stops the exchange, which ends the waiting read.
    std::weak_ptr<BodySlot> body = stream.body;
    // The callback holds the body weakly, so a subscription does not keep an abandoned body alive.
    subscription = stream.cancel->subscribe([body] {
      if (auto b = body.lock()) b->response().cancel();
    });
    // Checked after subscribing, since a cancel between an earlier check and the subscription
    // could go unnoticed. The body is not held yet, so this path unsubscribes without releasing.
    if (stream.cancel->value()) {
      stream.cancel->unsubscribe(subscription);
      end_cancelled();
      return false;
    }
    return true;
  }

  // Runs once this read has its turn on the body. From here each path must call finish_holding
  // once, or the reads queued behind it would not get their turn.
  void with_body_held(const std::shared_ptr<BodyRead>& self) {
    if (stream.cancel->value()) {
      finish_holding();
      return end_cancelled();
    }
    response().read([self](Result<services::BodyChunk> chunk) { self->answer(std::move(chunk)); });
  }

  void finish_holding() {
    stream.cancel->unsubscribe(subscription);
    stream.body->release();
  }

  void answer(Result<services::BodyChunk> chunk) {
    uint64_t& delivered = stream.body->delivered_bytes;
    // Cancel is tested before the chunk, so bytes that arrive together with a cancel are dropped.
    if (stream.cancel->value()) {
      finish_holding();
      return end_cancelled();
    }
    if (chunk && !chunk->end) {
      // The sum stops at the maximum instead of wrapping: with room for 10 more, a chunk of 25
      // bytes adds 10.
      uint64_t room = std::numeric_limits<uint64_t>::max() - delivered;
      delivered += std::min<uint64_t>(room, chunk->bytes.size());
      finish_holding();
      return reply(services::chunk_reply(*chunk));
    }
    if (chunk) {
      // Copied before the release, because `delivered` refers to the shared body.
      uint64_t total = delivered;
      finish_holding();
      if (!take()) return;
      if (log::enabled(log::Level::Info, kLogTarget)) {
        log::info(kLogTarget, "[extension-http] fallback body completed attempt=http1-only result=body-complete " +
                                  url_fields() + " request_body_bytes=" + std::to_string(stream.info.request_body_bytes) +
                                  " response_body_bytes=" + std::to_string(total) +
                                  " elapsed_ms=" + std::to_string(elapsed_ms()));
      }
      return reply(json::array({1}));
    }
    // Fetched while the body is still held, as another read may use the transfer after the
    // release.
    auto failure = response().failure();
    finish_holding();
    // A body stopped from this side (cancel or sweep) has no client error.
    if (!failure || chunk.error() == "response body canceled") return end_cancelled();
    HttpClientError error = classify_transfer_failure(*failure, true);
    // When the map refuses, take has already answered, so returning here keeps it to one reply.
    if (!take()) return;
    if (log::enabled(log::Level::Warn, kLogTarget)) {
      log::warn(kLogTarget, "[extension-http] fallback response body failed attempt=http1-only result=body-error " +
                                url_fields() + " elapsed_ms=" + std::to_string(elapsed_ms()) +
                                " error=" + std::string(error.text()) + " " + describe_http_error(error, stream.info.url));
    }
    reply(fail("Extension HTTP response body failed: " + std::string(error.text())));
  }
};

}  // namespace

void fallback_read_body(const std::shared_ptr<ExtensionHttpFallbackState>& state, const std::string& body_stream_id,
                        FallbackReply reply) {
  auto found = state->open_body_stream(body_stream_id);
  if (!found) return reply(fail(found.error()));
  if (!*found) return reply(fail("Extension HTTP fallback body stream not found: " + body_stream_id));
  // The reply moves into the read, which alone answers from this point; the callbacks share
  // ownership of it until then.
  auto read = std::make_shared<BodyRead>(BodyRead{state, body_stream_id, std::move(**found), std::move(reply)});
  if (!read->start()) return;
  read->stream.body->acquire([read] { read->with_body_held(read); });
}

Result<json> fallback_cancel_body(ExtensionHttpFallbackState& state, const std::string& body_stream_id) {
  auto taken = state.take_body_stream(body_stream_id);
  if (!taken) return fail(taken.error());
  // The stream has left the map by now, so later reads report it as not found while reads under
  // way end as cancelled.
  if (*taken) (*taken)->cancel->set(true);
  return json(nullptr);
}

}  // namespace velnor::extension_http
