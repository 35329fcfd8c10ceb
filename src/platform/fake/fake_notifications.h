// The double's notification server: keeps the notifications it was sent,
// answers capabilities, and lets tests close them or invoke their actions.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications.h"

namespace velnor::platform {

class FakeNotificationServer final : public NotificationServer {
 public:
  Result<std::vector<std::string>> capabilities() override;
  Result<uint32_t> notify(const NotificationRequest& request) override;
  Outcome<> close(uint32_t id) override;
  void set_signals(NotificationSignals signals) override;

  // No server: every call fails as with no daemon on the bus.
  void set_reachable(bool reachable);
  void set_capabilities(std::vector<std::string> caps);
  // Notifications on screen, by id.
  std::map<uint32_t, NotificationRequest> showing() const;
  // Every request sent, in order.
  std::vector<NotificationRequest> sent() const;
  // What the user does: dismiss (reason 2) or click an action.
  void user_dismisses(uint32_t id);
  void user_invokes(uint32_t id, const std::string& action_key);

 private:
  mutable std::mutex mutex_;
  bool reachable_ = true;
  std::vector<std::string> caps_ = {"actions", "body", "body-markup", "icon-static", "persistence", "sound"};
  uint32_t next_id_ = 1;
  std::map<uint32_t, NotificationRequest> showing_;
  std::vector<NotificationRequest> sent_;
  NotificationSignals signals_;
};

}  // namespace velnor::platform
