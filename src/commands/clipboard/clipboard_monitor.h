// The clipboard monitor: while it runs, every clipboard change that leaves
// text on it reaches the `translation` window as `clipboard:changed`. One
// watcher thread per start waits for owner changes (one copy can change the
// owner several times, so changes that follow each other closely count once),
// ignores the program's own simulated copies and the text that was on the
// clipboard when it started.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.h"
#include "support/result.h"

namespace velnor::clipboard {

class ClipboardMonitorState {
 public:
  ~ClipboardMonitorState();
  // Starts a watcher unless one runs; "Failed to create clipboard context: …" without a clipboard.
  Outcome<> start(app::AppHandle& app);
  // Asks the running watcher to end (at its next pass, within about 200 ms).
  void stop();
  uint64_t generation() const { return generation_.load(); }

 private:
  struct Watcher;
  void run_watcher(app::AppHandle& app, std::shared_ptr<Watcher> watcher);

  std::mutex mutex_;
  std::shared_ptr<Watcher> running_;  // the stop handle; null while off
  std::atomic<uint64_t> generation_{0};
  std::vector<std::thread> threads_;
};

}  // namespace velnor::clipboard
