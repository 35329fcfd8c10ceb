// Desktop notifications (org.freedesktop.Notifications on Linux). Calls may
// block on the session bus: run them off the UI thread. Ids are the server's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/result.h"

namespace velnor::platform {

struct NotificationRequest {
  uint32_t replaces_id = 0;  // 0: a new notification
  std::string app_name;
  std::string icon;  // icon name, file path or file:// URI; empty for none
  std::string summary;
  std::string body;
  std::vector<std::pair<std::string, std::string>> actions;  // (key, label)
  int32_t expire_timeout_ms = -1;  // -1: the server decides, 0: never
  uint8_t urgency = 1;             // 0 low, 1 normal, 2 critical
  std::string sound_name;          // freedesktop sound name; empty for none
  bool silent = false;
};

// Reasons of NotificationClosed: 1 expired, 2 dismissed, 3 closed by a call, 4 other.
struct NotificationSignals {
  std::function<void(uint32_t id, uint32_t reason)> closed;
  std::function<void(uint32_t id, const std::string& action_key)> action;
};

class NotificationServer {
 public:
  virtual ~NotificationServer() = default;
  // The server's capabilities; fails when no notification server is reachable.
  virtual Result<std::vector<std::string>> capabilities() = 0;
  // Shows (or replaces) a notification; answers its id.
  virtual Result<uint32_t> notify(const NotificationRequest& request) = 0;
  virtual Outcome<> close(uint32_t id) = 0;
  // Where the server's signals go (any thread). Set once, before the first notify.
  virtual void set_signals(NotificationSignals signals) = 0;
};

}  // namespace velnor::platform
