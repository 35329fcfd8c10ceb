// Waits of the input threads measured on the platform clock, so that the
// double's clock drives them in tests exactly as real time does at run time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace velnor::hooks {

// A deadline on the platform clock: `expired()` turns true once `ms` have
// passed, and `on_expiry` (optional) runs then, on the clock's timer thread;
// it must not wait for a thread that destroys the deadline.
class ClockDeadline {
 public:
  ClockDeadline(platform::Clock& clock, int64_t ms, std::function<void()> on_expiry = {});
  ~ClockDeadline();
  ClockDeadline(const ClockDeadline&) = delete;
  ClockDeadline& operator=(const ClockDeadline&) = delete;
  bool expired() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::atomic<bool> expired{false};
    std::function<void()> on_expiry;
  };
  platform::Clock& clock_;
  std::shared_ptr<Shared> shared_;
  uint64_t timer_ = 0;
};

// Sleeps `ms` on the platform clock.
void clock_sleep(platform::Clock& clock, int64_t ms);

}  // namespace velnor::hooks
