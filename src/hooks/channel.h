// An unbounded multi-producer channel: a put never waits; the channel closes
// when every sending end is gone, and the receiver then sees the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velnor::hooks {

namespace channel_detail {
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  bool closed = false;        // every sender is gone
  bool receiver_gone = false;
};
template <class T>
struct SenderToken {
  explicit SenderToken(std::shared_ptr<State<T>> s) : state(std::move(s)) {}
  ~SenderToken() {
    {
      std::lock_guard lock(state->mutex);
      state->closed = true;
    }
    state->ready.notify_all();
  }
  std::shared_ptr<State<T>> state;
};
}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  // False when the receiver is gone.
  bool send(T value) const {
    auto& state = *token_->state;
    {
      std::lock_guard lock(state.mutex);
      if (state.receiver_gone) return false;
      state.items.push_back(std::move(value));
    }
    state.ready.notify_one();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<channel_detail::SenderToken<T>> token) : token_(std::move(token)) {}
  std::shared_ptr<channel_detail::SenderToken<T>> token_;
};

enum class ReceiveStatus { Value, TimedOut, Closed };

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) = default;
  Receiver& operator=(Receiver&&) = default;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }
  // The next value; nullopt once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->closed; });
    return take(lock);
  }
  // Waits at most `timeout` for the next value.
  std::pair<ReceiveStatus, std::optional<T>> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->closed; })) {
      return {ReceiveStatus::TimedOut, std::nullopt};
    }
    auto value = take(lock);
    return {value ? ReceiveStatus::Value : ReceiveStatus::Closed, std::move(value)};
  }
  // Waits for the next value as long as keep_waiting() holds; the function
  // from waker() makes the wait test keep_waiting() again.
  std::pair<ReceiveStatus, std::optional<T>> receive_while(const std::function<bool()>& keep_waiting) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->closed || !keep_waiting(); });
    if (state_->items.empty() && !state_->closed) return {ReceiveStatus::TimedOut, std::nullopt};
    auto value = take(lock);
    return {value ? ReceiveStatus::Value : ReceiveStatus::Closed, std::move(value)};
  }
  std::function<void()> waker() const {
    return [weak = std::weak_ptr<channel_detail::State<T>>(state_)] {
      auto state = weak.lock();
      if (!state) return;
      { std::lock_guard lock(state->mutex); }
      state->ready.notify_all();
    };
  }
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed && state_->items.empty();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    return value;
  }
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(std::make_shared<channel_detail::SenderToken<T>>(state)), Receiver<T>(state)};
}

}  // namespace velnor::hooks
