// Holds a test server's handler until the test lets it go (or a generous
// time passes, so that a failing test never hangs the server).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velnor::testing {

struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait(std::chrono::seconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, limit, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

}  // namespace velnor::testing
