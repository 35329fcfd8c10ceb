/*
 * Reads the wall and steady clocks in milliseconds and runs one-shot callbacks as asio timers. A
 * timer stays in the shared `pending` map until its handler runs or cancel removes it.
 */
#include "platform/linux/linux_clock.h"

#include <chrono>

namespace velnor::platform {

int64_t LinuxClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t LinuxClock::monotonic_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint64_t LinuxClock::call_after(int64_t delay_ms, std::function<void()> fn) {
  // A negative delay counts as 0.
  auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(std::max<int64_t>(delay_ms, 0)));
  uint64_t id;
  {
    std::lock_guard lock(timers_->mutex);
    id = timers_->next_id++;
    timers_->pending[id] = timer;
  }
  std::weak_ptr<Timers> weak = timers_;
  timer->async_wait([weak, id, fn = std::move(fn)](const std::error_code& ec) {
    if (auto timers = weak.lock()) {
      // The lock ends before fn runs, so fn may call call_after or cancel.
      std::lock_guard lock(timers->mutex);
      timers->pending.erase(id);
    }
    if (!ec) fn();
  });
  return id;
}

bool LinuxClock::cancel(uint64_t timer_id) {
  std::shared_ptr<asio::steady_timer> timer;
  {
    std::lock_guard lock(timers_->mutex);
    auto it = timers_->pending.find(timer_id);
    if (it == timers_->pending.end()) return false;
    timer = it->second;
    timers_->pending.erase(it);
  }
  // 0 means the handler was already queued: fn still runs, and the caller gets false.
  return timer->cancel() > 0;
}

}  // namespace velnor::platform
