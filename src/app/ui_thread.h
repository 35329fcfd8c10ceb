// The UI thread ("the window event loop"): the one thread that touches
// windows. Other threads post work to it, or run a call on it and wait for
// the answer up to a time-out.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace velnor::app {

class UiThread {
 public:
  virtual ~UiThread() = default;
  // Queues fn to run on the UI thread; never runs it inline.
  virtual void post(std::function<void()> fn) = 0;
  // True on the UI thread itself.
  virtual bool is_ui_thread() const = 0;

  // Runs fn on the UI thread and waits for its value; nullopt after the
  // time-out (fn still runs later). Called on the UI thread, runs fn inline.
  template <class F>
  auto run_sync(F fn, std::chrono::milliseconds timeout) -> std::optional<decltype(fn())> {
    using T = decltype(fn());
    if (is_ui_thread()) return fn();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
};

// A UI loop for programs and tests without a toolkit main loop: the thread
// that created it is the UI thread and drains the queue with run_pending().
class QueueUiThread : public UiThread {
 public:
  QueueUiThread();
  ~QueueUiThread() override;
  void post(std::function<void()> fn) override;
  bool is_ui_thread() const override;
  // Runs queued work; waits up to `wait` for the first item. Returns the count run.
  size_t run_pending(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velnor::app
