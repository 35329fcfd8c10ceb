/*
 * A mutex-guarded queue carries work from whichever thread posts it to the thread that built the
 * object, which drains it in batches with run_pending().
 */
#include "app/ui_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace velnor::app {

struct QueueUiThread::Impl {
  std::thread::id owner = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
};

QueueUiThread::QueueUiThread() : impl_(std::make_unique<Impl>()) {}
QueueUiThread::~QueueUiThread() = default;

void QueueUiThread::post(std::function<void()> fn) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::move(fn));
  }
  impl_->cv.notify_all();
}

bool QueueUiThread::is_ui_thread() const { return std::this_thread::get_id() == impl_->owner; }

size_t QueueUiThread::run_pending(std::chrono::milliseconds wait) {
  std::deque<std::function<void()>> batch;
  {
    std::unique_lock lock(impl_->mutex);
    if (impl_->queue.empty() && wait.count() > 0) {
      impl_->cv.wait_for(lock, wait, [&] { return !impl_->queue.empty(); });
    }
    // Taking the whole queue and dropping the lock before running it lets an item call post()
    // without deadlock; what it posts waits for the next call.
    batch.swap(impl_->queue);
  }
  for (auto& fn : batch) fn();
  return batch.size();
}

}  // namespace velnor::app
