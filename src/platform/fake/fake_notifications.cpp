/*
 * Keeps an in-memory table of visible notifications and reports their closing through the
 * registered signals. Sending adds to the table and to a history that is not trimmed; closing,
 * dismissing or invoking removes the table entry first and then signals. Callbacks are copied
 * under the lock and called after it, so they may call back into the server.
 */
#include "platform/fake/fake_notifications.h"

namespace velnor::platform {
namespace {
constexpr const char* kNoServer = "no notification server on the session bus";
}

Result<std::vector<std::string>> FakeNotificationServer::capabilities() {
  std::lock_guard lock(mutex_);
  if (!reachable_) return fail(kNoServer);
  return caps_;
}

Result<uint32_t> FakeNotificationServer::notify(const NotificationRequest& request) {
  std::lock_guard lock(mutex_);
  if (!reachable_) return fail(kNoServer);
  // An id is reused only while that notification is still showing. From a fresh server the first
  // request gets 1; one replacing 1 keeps 1; one replacing 7, which is not showing, gets 2.
  uint32_t id = request.replaces_id != 0 && showing_.count(request.replaces_id) ? request.replaces_id : next_id_++;
  showing_[id] = request;
  sent_.push_back(request);
  return id;
}

Outcome<> FakeNotificationServer::close(uint32_t id) {
  std::function<void(uint32_t, uint32_t)> closed;
  {
    std::lock_guard lock(mutex_);
    if (!reachable_) return fail(kNoServer);
    // An id that is not showing counts as success and sends no closed signal, so closing twice
    // signals once.
    if (showing_.erase(id) == 0) return ok_status();
    closed = signals_.closed;
  }
  // Reason 3 marks a close requested through this method; the user paths pass 2, which lets a
  // listener tell them apart.
  if (closed) closed(id, 3);
  return ok_status();
}

void FakeNotificationServer::set_signals(NotificationSignals signals) {
  std::lock_guard lock(mutex_);
  signals_ = std::move(signals);
}

void FakeNotificationServer::set_reachable(bool reachable) {
  std::lock_guard lock(mutex_);
  reachable_ = reachable;
}

void FakeNotificationServer::set_capabilities(std::vector<std::string> caps) {
  std::lock_guard lock(mutex_);
  caps_ = std::move(caps);
}

std::map<uint32_t, NotificationRequest> FakeNotificationServer::showing() const {
  std::lock_guard lock(mutex_);
  return showing_;
}

std::vector<NotificationRequest> FakeNotificationServer::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void FakeNotificationServer::user_dismisses(uint32_t id) {
  std::function<void(uint32_t, uint32_t)> closed;
  {
    std::lock_guard lock(mutex_);
    if (showing_.erase(id) == 0) return;
    closed = signals_.closed;
  }
  if (closed) closed(id, 2);
}

void FakeNotificationServer::user_invokes(uint32_t id, const std::string& action_key) {
  NotificationSignals signals;
  {
    std::lock_guard lock(mutex_);
    if (showing_.erase(id) == 0) return;
    // Both callbacks are copied together, so the closed signal below uses the same set even if the
    // action callback replaces the signals.
    signals = signals_;
  }
  // Servers send ActionInvoked, then close the notification (unless resident).
  if (signals.action) signals.action(id, action_key);
  if (signals.closed) signals.closed(id, 2);
}

}  // namespace velnor::platform
