/*
 * Builds a one-shot deadline and a blocking sleep on the platform clock's timers.
 */
#include "hooks/clock_wait.h"

namespace velnor::hooks {

ClockDeadline::ClockDeadline(platform::Clock& clock, int64_t ms, std::function<void()> on_expiry)
    : clock_(clock), shared_(std::make_shared<Shared>()) {
  shared_->on_expiry = std::move(on_expiry);
  // The callback captures the shared state rather than the object, so it finds live memory even if
  // it runs after the deadline is destroyed.
  timer_ = clock_.call_after(ms, [shared = shared_] {
    // Runs under the mutex so that the destructor waits for a callback in flight.
    std::lock_guard lock(shared->mutex);
    shared->expired.store(true);
    if (shared->on_expiry) shared->on_expiry();
  });
}

ClockDeadline::~ClockDeadline() {
  clock_.cancel(timer_);
  std::lock_guard lock(shared_->mutex);
  // A callback that still starts after this point only sets the flag.
  shared_->on_expiry = nullptr;
}

bool ClockDeadline::expired() const { return shared_->expired.load(); }

void clock_sleep(platform::Clock& clock, int64_t ms) {
  struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto wake = std::make_shared<Wake>();
  // Declared before the lock and so destroyed after its release: the destructor may wait for the
  // callback, which itself needs wake->mutex.
  ClockDeadline deadline(clock, ms, [wake] {
    {
      std::lock_guard lock(wake->mutex);
      wake->done = true;
    }
    wake->cv.notify_all();
  });
  std::unique_lock lock(wake->mutex);
  // The predicate covers a timer that fires before the wait begins.
  wake->cv.wait(lock, [&] { return wake->done; });
}

}  // namespace velnor::hooks
