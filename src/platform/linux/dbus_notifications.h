// Desktop notifications through org.freedesktop.Notifications on the session
// bus (GDBus). Method calls block the calling thread; the server's signals
// (NotificationClosed, ActionInvoked) are read by a main loop on a thread of
// this object's own, so they arrive whether or not GTK's loop runs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/notifications.h"

namespace velnor::platform {

class DbusNotificationServer final : public NotificationServer {
 public:
  // `bus_address`: empty for the session bus of the environment.
  explicit DbusNotificationServer(std::string bus_address = "");
  ~DbusNotificationServer() override;
  DbusNotificationServer(const DbusNotificationServer&) = delete;
  DbusNotificationServer& operator=(const DbusNotificationServer&) = delete;

  Result<std::vector<std::string>> capabilities() override;
  Result<uint32_t> notify(const NotificationRequest& request) override;
  Outcome<> close(uint32_t id) override;
  void set_signals(NotificationSignals signals) override;

  // Called by the GDBus signal handler.
  void deliver(const std::string& member, uint32_t id, uint32_t reason, const std::string& key);

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
  std::mutex mutex_;
  NotificationSignals signals_;
};

}  // namespace velnor::platform
