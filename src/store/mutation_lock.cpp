/*
 * Grants one lock at a time to queued requesters, in the order they asked. acquire() queues a
 * request, release() or an expired lease frees the lock, and grant_next_locked() passes it on
 * under mutex_, which guards both the holder and the queue. The granted callbacks run after mutex_
 * is released, so they may call back into the lock.
 */
#include "store/mutation_lock.h"

#include "logging/logging.h"

namespace velnor::store {

namespace {
constexpr std::string_view kLogTarget = "velnor_lib::settings_store";
}

MutationLock::MutationLock(std::string file_name, std::chrono::milliseconds lease, DelayScheduler scheduler, Clock clock,
                           Granted taken_back)
    : file_name_(std::move(file_name)),
      lease_(lease),
      scheduler_(std::move(scheduler)),
      clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }),
      taken_back_(std::move(taken_back)) {}

void MutationLock::acquire(const std::string& holder, Granted granted) {
  std::function<void()> grant;
  {
    std::lock_guard lock(mutex_);
    waiters_.push_back({holder, std::move(granted)});
    // The lease timer may have fired while nobody waited and left the lock alone, so a new request
    // checks the deadline itself.
    if (holding_ && clock_() >= holding_->deadline) take_back_locked();
    if (!holding_) grant = grant_next_locked();
  }
  if (grant) grant();
}

bool MutationLock::release(const std::string& token) {
  std::function<void()> grant;
  {
    std::lock_guard lock(mutex_);
    if (!holding_ || holding_->token != token) return false;
    holding_.reset();
    grant = grant_next_locked();
  }
  if (grant) grant();
  return true;
}

bool MutationLock::holds(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return holding_ && holding_->token == token;
}

std::function<void()> MutationLock::grant_next_locked() {
  if (waiters_.empty()) return {};
  Waiter next = std::move(waiters_.front());
  waiters_.pop_front();
  // The counter makes each grant's token distinct, as in main#1 and then main#2, so a late release
  // from an earlier lease fails.
  std::string token = next.holder + "#" + std::to_string(++next_token_);
  holding_ = Holding{token, next.holder, clock_() + lease_};
  if (scheduler_) {
    // The token lets on_lease_end() ignore a timer whose holding is already over.
    scheduler_(lease_, [weak = weak_from_this(), token] {
      if (auto self = weak.lock()) self->on_lease_end(token);
    });
  }
  return [granted = std::move(next.granted), token] { granted(token); };
}

void MutationLock::take_back_locked() {
  log::warn(kLogTarget, "[store] mutation lock of " + file_name_ + " held by " + holding_->holder + " past its lease of " +
                            std::to_string(lease_.count()) + " ms; taken back");
  // Runs with mutex_ held, so the callback must not call into this lock, and before the reset,
  // which destroys the token.
  if (taken_back_) taken_back_(holding_->token);
  holding_.reset();
}

void MutationLock::on_lease_end(const std::string& token) {
  std::function<void()> grant;
  {
    std::lock_guard lock(mutex_);
    // A holder past its lease keeps the lock while nobody else wants it.
    if (!holding_ || holding_->token != token || waiters_.empty()) return;
    take_back_locked();
    grant = grant_next_locked();
  }
  if (grant) grant();
}

}  // namespace velnor::store
