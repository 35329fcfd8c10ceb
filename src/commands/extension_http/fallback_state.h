// Bookkeeping of the host-side HTTP fallback for extension requests: the
// requests still waiting for their response head (each with the signal that
// cancels it) and the response bodies not yet read to the end.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/url.h"
#include "platform/platform.h"
#include "services/http_transfer.h"
#include "support/result.h"

namespace velnor::extension_http {

inline constexpr size_t kBodyStreamLimit = 64;
inline constexpr int64_t kBodyStreamIdleSeconds = 300;
inline constexpr std::string_view kLockPoisoned = "Extension HTTP fallback state lock poisoned";

// A one-shot signal: completes once, when fired or when its sending end goes.
class CancelSignal {
 public:
  // Runs `listener` when the signal completes (at once if it already has).
  void on_complete(std::function<void()> listener);
  void complete();
  bool completed();

 private:
  std::mutex mutex_;
  bool completed_ = false;
  std::function<void()> listener_;
};

// The sending end: disposing of it completes the signal too.
class CancelSender {
 public:
  explicit CancelSender(std::shared_ptr<CancelSignal> signal) : signal_(std::move(signal)) {}
  ~CancelSender() { signal_->complete(); }
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  void fire() { signal_->complete(); }

 private:
  std::shared_ptr<CancelSignal> signal_;
};

// A boolean that wakes its subscribers when it changes.
class CancelCell {
 public:
  using Subscriber = std::function<void()>;
  bool value();
  // Subscribes; the token unsubscribes.
  uint64_t subscribe(Subscriber subscriber);
  void unsubscribe(uint64_t token);
  // Sets the value and wakes the subscribers when it changed.
  void set(bool value);

 private:
  std::mutex mutex_;
  bool value_ = false;
  uint64_t next_token_ = 1;
  std::vector<std::pair<uint64_t, Subscriber>> subscribers_;
};

struct FallbackRequestInfo {
  net::Url url;  // as sent, before any redirect
  int64_t started_ms = 0;  // monotonic, just before sending
  std::string method;
  uint64_t request_body_bytes = 0;
};

// The unread response and the count of bytes handed out, behind a lock that
// serves its waiters in arrival order.
class BodySlot {
 public:
  explicit BodySlot(std::shared_ptr<services::HttpTransfer> response) : response_(std::move(response)) {}
  ~BodySlot();

  // Runs `holder` once the slot is free; the holder calls release() when done.
  void acquire(std::function<void()> holder);
  void release();

  services::HttpTransfer& response() { return *response_; }
  uint64_t delivered_bytes = 0;  // touched only by the holder

 private:
  std::shared_ptr<services::HttpTransfer> response_;
  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

struct FallbackBodyStream {
  FallbackRequestInfo info;
  int64_t last_used_ms = 0;
  std::shared_ptr<BodySlot> body;
  std::shared_ptr<CancelCell> cancel;
};

// A map behind a lock that refuses all further use once an operation on it
// failed while the lock was held.
template <class Map>
class PoisonableMap {
 public:
  template <class F>
  auto with(F&& f) -> Result<decltype(f(std::declval<Map&>()))> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(std::string(kLockPoisoned));
    try {
      return f(map_);
    } catch (...) {
      poisoned_ = true;
      return fail(std::string(kLockPoisoned));
    }
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  Map map_;
};

class ExtensionHttpFallbackState {
 public:
  explicit ExtensionHttpFallbackState(platform::Clock& clock) : clock_(clock) {}

  Result<std::shared_ptr<CancelSignal>> register_fallback_request(const std::string& request_id);
  Result<std::unique_ptr<CancelSender>> cancel_fallback_request(const std::string& request_id);
  // On failure the response is cancelled (its connection closed).
  Result<std::string> register_body_stream(std::shared_ptr<services::HttpTransfer> response, FallbackRequestInfo info);
  Result<std::optional<FallbackBodyStream>> open_body_stream(const std::string& id);
  Result<std::optional<FallbackBodyStream>> take_body_stream(const std::string& id);

  int64_t monotonic_ms() const { return clock_.monotonic_ms(); }
  // The running exchanges, stopped together when the program ends.
  const std::shared_ptr<services::TransferGroup>& transfers() const { return transfers_; }

 private:
  using StreamMap = std::unordered_map<std::string, FallbackBodyStream>;
  // Removes the idle streams; answers their cancel cells, to be set once the lock is released.
  std::vector<std::shared_ptr<CancelCell>> sweep_idle_body_streams(StreamMap& streams);

  platform::Clock& clock_;
  std::shared_ptr<services::TransferGroup> transfers_ = std::make_shared<services::TransferGroup>();
  PoisonableMap<StreamMap> body_streams_;
  PoisonableMap<std::unordered_map<std::string, std::unique_ptr<CancelSender>>> requests_;
};

// A random version 4 UUID, lower-case hexadecimal with hyphens.
std::string new_body_stream_id();

}  // namespace velnor::extension_http
