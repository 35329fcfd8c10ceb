// The mutation lock of one store file, shared by every window of the process:
// the web UI's store layer takes it around each mutation so that revisions of
// a file follow one another. A holder keeps it at most for its lease; a window
// that reloads or dies while holding it blocks the others no longer than that.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "store/settings_store.h"

namespace velnor::store {

// How long a holder may keep a store's mutation lock before it is taken back.
inline constexpr std::chrono::milliseconds kMutationLockLease{3000};

class MutationLock : public std::enable_shared_from_this<MutationLock> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Receives the token of a grant.
  using Granted = std::function<void(const std::string& token)>;

  // `scheduler` wakes the lock when a lease ends while others wait; its tasks
  // may outlive the lock, so hold it in a shared_ptr. `taken_back` hears the
  // token of a holder whose lease was taken back, before the next grant.
  MutationLock(std::string file_name, std::chrono::milliseconds lease, DelayScheduler scheduler, Clock clock = {},
               Granted taken_back = {});

  // Grants the lock to `holder` (a window label, for the log) once it is free,
  // in the order of the requests; at once when nobody holds it.
  void acquire(const std::string& holder, Granted granted);
  // Gives the lock back; false when the token no longer holds it.
  bool release(const std::string& token);
  // Whether the token is the current holder's.
  bool holds(const std::string& token) const;

 private:
  struct Waiter {
    std::string holder;
    Granted granted;
  };
  struct Holding {
    std::string token;
    std::string holder;
    std::chrono::steady_clock::time_point deadline;
  };

  // Hands the lock to the next waiter, if any; answers the call to make
  // outside the mutex.
  std::function<void()> grant_next_locked();
  void take_back_locked();
  void on_lease_end(const std::string& token);

  const std::string file_name_;
  const std::chrono::milliseconds lease_;
  DelayScheduler scheduler_;
  Clock clock_;
  Granted taken_back_;
  mutable std::mutex mutex_;
  std::optional<Holding> holding_;
  std::deque<Waiter> waiters_;
  uint64_t next_token_ = 0;
};

}  // namespace velnor::store
