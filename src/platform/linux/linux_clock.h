// The system clocks, with timers on the asynchronous runtime.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "platform/platform.h"

namespace velnor::platform {

class LinuxClock final : public Clock {
 public:
  explicit LinuxClock(asio::io_context& io) : io_(io) {}
  int64_t now_ms() const override;
  int64_t monotonic_ms() const override;
  uint64_t call_after(int64_t delay_ms, std::function<void()> fn) override;
  bool cancel(uint64_t timer_id) override;

 private:
  // Shared with pending handlers, which may run after the clock is gone.
  struct Timers {
    std::mutex mutex;
    uint64_t next_id = 1;
    std::map<uint64_t, std::shared_ptr<asio::steady_timer>> pending;
  };
  asio::io_context& io_;
  std::shared_ptr<Timers> timers_ = std::make_shared<Timers>();
};

}  // namespace velnor::platform
