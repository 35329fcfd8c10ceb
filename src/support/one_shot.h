// A channel that carries one value once: the sender sends it (or is dropped,
// which closes the channel), the receiver's callback gets it, or nullopt
// when it closed unsent. The callback runs on whichever side comes second.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velnor {

template <class T>
class OneShot {
  struct Shared {
    std::mutex mutex;
    std::optional<T> value;
    bool settled = false;  // sent or closed
    std::function<void(std::optional<T>)> receiver;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() { settle(std::nullopt); }
    // False when a value was sent already.
    bool send(T value) { return settle(std::move(value)); }
    bool sent() const {
      if (!s_) return true;
      std::lock_guard lock(s_->mutex);
      return s_->settled;
    }

   private:
    bool settle(std::optional<T> value) {
      if (!s_) return false;
      std::function<void(std::optional<T>)> receiver;
      {
        std::lock_guard lock(s_->mutex);
        if (s_->settled) return false;
        s_->settled = true;
        s_->value = std::move(value);
        receiver = std::move(s_->receiver);
      }
      if (receiver) receiver(std::move(s_->value));
      s_.reset();
      return true;
    }
    std::shared_ptr<Shared> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    // Runs `fn` with the value (nullopt: closed) now or when it arrives.
    void on_receive(std::function<void(std::optional<T>)> fn) {
      std::optional<T> ready;
      bool now = false;
      {
        std::lock_guard lock(s_->mutex);
        if (s_->settled) {
          now = true;
          ready = std::move(s_->value);
        } else {
          s_->receiver = std::move(fn);
        }
      }
      if (now) fn(std::move(ready));
    }

   private:
    std::shared_ptr<Shared> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<Shared>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace velnor
