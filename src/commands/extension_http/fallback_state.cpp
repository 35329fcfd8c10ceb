/*
 * Keeps two locked maps for the HTTP fallback: pending requests by request id, and unread response
 * bodies by random UUID. A pending entry owns the sending end of a signal, so dropping the entry
 * completes the signal. A body stream is registered, opened for use, which renews its idle time,
 * and finally taken; registering and opening also sweep out idle streams. Listeners, slot holders
 * and subscribers run after the mutex guarding them is released, because they may call back into
 * the same object.
 */
#include "commands/extension_http/fallback_state.h"

#include <sys/random.h>

#include <array>

namespace velnor::extension_http {

void CancelSignal::on_complete(std::function<void()> listener) {
  {
    std::lock_guard lock(mutex_);
    if (!completed_) {
      // One listener is kept, so a second call before completion replaces the first.
      listener_ = std::move(listener);
      return;
    }
  }
  listener();
}

void CancelSignal::complete() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    if (completed_) return;
    // Flag and listener change under one lock, so a racing on_complete() either has its listener
    // taken here or sees the flag and runs it itself.
    completed_ = true;
    listener = std::move(listener_);
  }
  if (listener) listener();
}

bool CancelSignal::completed() {
  std::lock_guard lock(mutex_);
  return completed_;
}

bool CancelCell::value() {
  std::lock_guard lock(mutex_);
  return value_;
}

uint64_t CancelCell::subscribe(Subscriber subscriber) {
  std::lock_guard lock(mutex_);
  subscribers_.emplace_back(next_token_, std::move(subscriber));
  return next_token_++;
}

void CancelCell::unsubscribe(uint64_t token) {
  std::lock_guard lock(mutex_);
  std::erase_if(subscribers_, [token](const auto& s) { return s.first == token; });
}

void CancelCell::set(bool value) {
  std::vector<Subscriber> woken;
  {
    std::lock_guard lock(mutex_);
    // Nobody listening: nothing changes.
    if (subscribers_.empty() || value_ == value) return;
    value_ = value;
    // Copied rather than moved, since the subscribers stay registered for later changes.
    for (auto& [token, subscriber] : subscribers_) woken.push_back(subscriber);
  }
  for (auto& wake : woken) wake();
}

// Runs when the last shared owner lets go, so a reader holding the slot keeps the response going
// after the map has dropped the stream.
BodySlot::~BodySlot() { response_->cancel(); }

void BodySlot::acquire(std::function<void()> holder) {
  {
    std::lock_guard lock(mutex_);
    if (held_) {
      waiters_.push_back(std::move(holder));
      return;
    }
    held_ = true;
  }
  holder();
}

// Hands over without clearing held_, so a newcomer cannot slip in ahead of the next waiter, which
// runs on the releasing thread.
void BodySlot::release() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

std::string new_body_stream_id() {
  std::array<unsigned char, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) filled += static_cast<size_t>(n);
  }
  // Version and variant bits: 0xFF would become 0x4F in byte 6 and 0xBF in byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[bytes[i] >> 4]);
    id.push_back(kHex[bytes[i] & 15]);
  }
  return id;
}

Result<std::shared_ptr<CancelSignal>> ExtensionHttpFallbackState::register_fallback_request(
    const std::string& request_id) {
  auto signal = std::make_shared<CancelSignal>();
  std::unique_ptr<CancelSender> replaced;
  auto stored = requests_.with([&](auto& requests) {
    auto& slot = requests[request_id];
    replaced = std::move(slot);  // completes the earlier request's signal, outside the lock
    slot = std::make_unique<CancelSender>(signal);
    return true;
  });
  if (!stored) return fail(stored.error());
  return signal;
}

// Just removes the entry; the signal completes when the caller fires or drops the returned sender,
// which is null for an unknown id.
Result<std::unique_ptr<CancelSender>> ExtensionHttpFallbackState::cancel_fallback_request(
    const std::string& request_id) {
  return requests_.with([&](auto& requests) {
    std::unique_ptr<CancelSender> sender;
    if (auto it = requests.find(request_id); it != requests.end()) {
      sender = std::move(it->second);
      requests.erase(it);
    }
    return sender;
  });
}

// Call with the map's lock held. Ids are gathered first because extracting inside the loop would
// invalidate its iterator. Whole seconds count: 299,999 ms idle gives 299 and stays, 300,000 ms
// goes.
std::vector<std::shared_ptr<CancelCell>> ExtensionHttpFallbackState::sweep_idle_body_streams(StreamMap& streams) {
  int64_t now = clock_.monotonic_ms();
  std::vector<std::string> idle;
  for (const auto& [id, stream] : streams) {
    int64_t idle_seconds = now > stream.last_used_ms ? (now - stream.last_used_ms) / 1000 : 0;
    if (idle_seconds >= kBodyStreamIdleSeconds) idle.push_back(id);
  }
  std::vector<std::shared_ptr<CancelCell>> swept;
  for (const auto& id : idle) swept.push_back(streams.extract(id).mapped().cancel);
  return swept;
}

namespace {
// Woken reads take their stream out of the map, so the cells are set once its lock is released.
void wake_swept(const std::vector<std::shared_ptr<CancelCell>>& swept) {
  for (const auto& cell : swept) cell->set(true);
}
}  // namespace

Result<std::string> ExtensionHttpFallbackState::register_body_stream(std::shared_ptr<services::HttpTransfer> response,
                                                                     FallbackRequestInfo info) {
  std::vector<std::shared_ptr<CancelCell>> swept;
  auto registered = body_streams_.with([&](StreamMap& streams) -> std::optional<std::string> {
    swept = sweep_idle_body_streams(streams);
    // Checked after the sweep, so idle streams do not use up the limit.
    if (streams.size() >= kBodyStreamLimit) return std::nullopt;
    std::string id = new_body_stream_id();
    streams[id] = FallbackBodyStream{std::move(info), clock_.monotonic_ms(), std::make_shared<BodySlot>(response),
                                     std::make_shared<CancelCell>()};
    return id;
  });
  wake_swept(swept);
  // The outer result fails on a poisoned lock; the inner optional is empty when the limit was
  // reached.
  if (!registered || !*registered) {
    response->cancel();
    if (!registered) return fail(registered.error());
    return fail("Too many active extension HTTP fallback body streams: " + std::to_string(kBodyStreamLimit));
  }
  return std::move(**registered);
}

// Returns a copy that shares its slot and cancel cell with the map. The sweep comes first, so a
// stream past its idle time is gone even if asked for now.
Result<std::optional<FallbackBodyStream>> ExtensionHttpFallbackState::open_body_stream(const std::string& id) {
  std::vector<std::shared_ptr<CancelCell>> swept;
  auto found = body_streams_.with([&](StreamMap& streams) -> std::optional<FallbackBodyStream> {
    swept = sweep_idle_body_streams(streams);
    auto it = streams.find(id);
    if (it == streams.end()) return std::nullopt;
    it->second.last_used_ms = clock_.monotonic_ms();
    return it->second;
  });
  wake_swept(swept);
  return found;
}

// Does not sweep and leaves the cancel cell unset; the map's share of the slot passes to the
// caller.
Result<std::optional<FallbackBodyStream>> ExtensionHttpFallbackState::take_body_stream(const std::string& id) {
  return body_streams_.with([&](StreamMap& streams) -> std::optional<FallbackBodyStream> {
    auto node = streams.extract(id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  });
}

}  // namespace velnor::extension_http
