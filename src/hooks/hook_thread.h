// One input source's thread: opens the platform loop, runs it until stopped,
// and clears the source's running flag when it ends. A stop wakes the loop
// and joins the thread (waiting at most a second), so that a start right
// after a stop finds the source stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/input_hooks.h"

namespace velnor::hooks {

class HookThread {
 public:
  using Opener = std::function<Result<std::unique_ptr<platform::InputLoop>>()>;
  struct Hooks {
    std::function<void(const std::string& error)> open_failed;
    std::function<void()> started;  // the loop is open and about to run
    std::function<void()> ended;    // after the loop, before the running flag clears
  };

  HookThread() = default;
  HookThread(const HookThread&) = delete;
  HookThread& operator=(const HookThread&) = delete;
  // A thread still running at exit is left to end with the process.
  ~HookThread() {
    if (thread_.joinable()) thread_.detach();
  }

  // Starts the thread `name`; `running` is cleared when it ends.
  void start(std::string name, Opener open, Hooks hooks, std::atomic<bool>& running);
  // Wakes the loop and waits for the thread; false when it is still running after `log_tag`'s second.
  bool stop(const std::string& log_tag);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended_cv;
    platform::InputLoop* loop = nullptr;
    bool stop_requested = false;
    bool ended = false;
  };
  std::mutex mutex_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace velnor::hooks
