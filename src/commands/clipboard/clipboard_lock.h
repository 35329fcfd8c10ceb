// CLIPBOARD_LOCK: every clipboard access of the process holds it, so the
// program's own clipboard traffic (simulated copies with their backup and
// restore, the monitor, the commands, the import) never interleaves. It
// guards no data. An exception escaping a holder poisons it for the life of
// the process; later takers see that and refuse to touch the clipboard.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace velnor::clipboard {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr const char* kClipboardLogTarget = "velnor_lib::commands::clipboard";

class PoisonableLock {
 public:
  // Runs fn holding the lock; nullopt (fn not run) when the lock is poisoned.
  template <class Fn>
  auto with(Fn fn) -> std::optional<decltype(fn())> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::nullopt;
    try {
      return fn();
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  bool poisoned() {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

PoisonableLock& clipboard_lock();

}  // namespace velnor::clipboard
