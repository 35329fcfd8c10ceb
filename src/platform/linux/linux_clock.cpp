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
  auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(std::max<int64_t>(delay_ms, 0)));
  uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    timers_[id] = timer;
  }
  timer->async_wait([this, id, fn = std::move(fn)](const std::error_code& ec) {
    {
      std::lock_guard lock(mutex_);
      timers_.erase(id);
    }
    if (!ec) fn();
  });
  return id;
}

bool LinuxClock::cancel(uint64_t timer_id) {
  std::shared_ptr<asio::steady_timer> timer;
  {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(timer_id);
    if (it == timers_.end()) return false;
    timer = it->second;
    timers_.erase(it);
  }
  return timer->cancel() > 0;
}

}  // namespace velnor::platform
