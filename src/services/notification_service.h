// The "notification" shell service: desktop notifications through the
// session's notification server (org.freedesktop.Notifications).
//
// Ids are the page's own numbers (int32): given as `id`, or chosen by the
// service; sending again with an active id replaces that notification.
//
// Commands (page calls "plugin:notification|NAME"; arguments → answer):
//   is_permission_granted {} → bool (whether a notification server answers)
//   request_permission, permission_state, check_permissions {} → "granted" | "denied"
//     (no prompt exists on Linux: granted exactly when a server answers)
//   notify, show {title, body?, icon?, id?, channelId?, actionTypeId?,
//                 actions?: [{id, title}], silent?, sound?, ongoing?, schedule?: {at: ms since epoch}}
//     → id. A future `schedule.at` keeps the notification pending until then.
//   batch {notifications: [options, …]} → [id, …]
//   cancel {ids: [id, …]} → null: drops pending ones and closes shown ones
//   remove_active {ids?: [id, …]} → null: closes shown ones (all of ours without `ids`)
//   get_active, get_pending {} → [options with their id, …]
//   create_channel {id, name, description?, importance?: 0..5, sound?, ...} → null
//   delete_channel {id} → null;  list_channels {} → [channel, …]   (kept in memory)
//   register_action_types {types: [{id, actions: [{id, title}]}]} → null
//   register_listener {} → null: the calling window receives the events below
//
// Events to every window that called register_listener:
//   "notification://action" {id, actionId, actionTypeId?}  (a clicked action; "default" for the body)
//   "notification://closed" {id, reason: "expired"|"dismissed"|"closed"|"unknown"}
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/shell_services.h"
#include "platform/notifications.h"

namespace velnor::services {

inline constexpr std::string_view kNotificationServiceName = "notification";
inline constexpr std::string_view kNotificationActionEvent = "notification://action";
inline constexpr std::string_view kNotificationClosedEvent = "notification://closed";

struct NotificationOptions;

class NotificationService final : public app::ShellService {
 public:
  NotificationService(app::AppHandle& app, platform::NotificationServer& server);
  ~NotificationService() override;
  std::string_view name() const override { return kNotificationServiceName; }
  void handle(app::ShellCall call) override;

 private:
  struct Shown {
    uint32_t server_id = 0;
    json record;
    std::string action_type_id;
  };
  struct Pending {
    uint64_t timer = 0;
    json record;
  };
  struct State;

  commands::CommandResult run(const app::ShellCall& call);
  Result<NotificationOptions> read(const json& options, const std::string& key, const app::ShellCall& call);
  Result<int32_t> send(NotificationOptions options);
  Result<int32_t> show_now(const NotificationOptions& options);
  void close_ids(const std::vector<int32_t>& ids, bool drop_pending);
  void on_closed(uint32_t server_id, uint32_t reason);
  void on_action(uint32_t server_id, const std::string& key);
  void tell_listeners(std::string_view event, const json& payload);
  bool reachable();

  app::AppHandle& app_;
  platform::NotificationServer& server_;
  std::shared_ptr<State> state_;
};

}  // namespace velnor::services
