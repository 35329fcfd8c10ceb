/*
 * Runs an input loop on its own thread and lets another thread stop it. Every start makes a fresh
 * Shared, co-owned by the thread body and HookThread, so a detached thread still finishes against
 * its own state. Its mutex keeps stop() from calling a loop whose pointer the body has already
 * cleared.
 */
#include "hooks/hook_thread.h"

#include <chrono>

#include "logging/logging.h"
#include "logging/thread_guard.h"

namespace velnor::hooks {

void HookThread::start(std::string name, Opener open, Hooks hooks, std::atomic<bool>& running) {
  auto shared = std::make_shared<Shared>();
  std::thread previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(thread_);
    shared_ = shared;
  }
  if (previous.joinable()) previous.detach();  // it ended already: its running flag was clear
  auto body = [shared, open = std::move(open), hooks, &running, name] {
    const bool panicked = run_guarded(name, [&] {
      auto loop = open();
      if (!loop) {
        if (hooks.open_failed) hooks.open_failed(loop.error());
        return;
      }
      {
        std::lock_guard lock(shared->mutex);
        // A stop that arrived while open() was still running found no loop to wake, so it takes
        // effect here.
        if (shared->stop_requested) return;
        shared->loop = loop->get();
      }
      if (hooks.started) hooks.started();
      (*loop)->run();
      {
        std::lock_guard lock(shared->mutex);
        shared->loop = nullptr;
      }
      if (hooks.ended) hooks.ended();
    });
    if (panicked && hooks.ended) hooks.ended();
    {
      std::lock_guard lock(shared->mutex);
      shared->loop = nullptr;
      // Cleared before ended is set, so a stop() that saw the thread end also finds running false.
      running.store(false);
      shared->ended = true;
    }
    shared->ended_cv.notify_all();
  };
  std::lock_guard lock(mutex_);
  thread_ = std::thread(std::move(body));
}

bool HookThread::stop(const std::string& log_tag) {
  std::shared_ptr<Shared> shared;
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    shared = shared_;
    thread = std::move(thread_);
  }
  if (!shared) return true;
  std::unique_lock lock(shared->mutex);
  shared->stop_requested = true;
  if (shared->loop) shared->loop->stop();
  // The wait releases the mutex, which the body needs in order to set ended.
  const bool ended = shared->ended_cv.wait_for(lock, std::chrono::seconds(1), [&] { return shared->ended; });
  lock.unlock();
  if (!thread.joinable()) return ended;
  if (ended) {
    thread.join();
  } else {
    log::warn("velnor_lib::hooks", log_tag + " thread did not stop within 1000 ms");
    thread.detach();
  }
  return ended;
}

}  // namespace velnor::hooks
