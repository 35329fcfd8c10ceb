// The core tray service (`plugin:tray|…`): notification-area icons that pages
// make, as resources of the calling window, with an image, tooltip, title and
// a menu of the menu service. Events of an icon (click, double click, enter,
// move, leave) reach the owning window as "tray-icon-event"; its menu's
// items as "menu-event". The program's own icon ("system-tray") is separate.
// Runs on the UI thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "app/shell_services.h"
#include "services/menu_service.h"

namespace velnor::services {

inline constexpr const char* kTrayIconEvent = "tray-icon-event";

class TrayIconService final : public app::ShellService, public std::enable_shared_from_this<TrayIconService> {
 public:
  TrayIconService(app::AppHandle& app, std::shared_ptr<MenuService> menus);
  // Follows menu changes; call once after construction.
  void start();
  std::string_view name() const override { return "tray"; }
  void handle(app::ShellCall call) override;
  commands::CommandResult answer(const app::ShellCall& call);

  // What the service keeps about an icon that has no effect on this platform.
  struct Recorded {
    bool icon_as_template = false;
    std::optional<std::string> temp_dir_path;
  };
  std::optional<Recorded> recorded(const std::string& id) const;

  // The event payload of a tray event of icon `id`.
  static velnor::json event_payload(const std::string& id, app::ResourceId rid, const platform::TrayEvent& event);

 private:
  struct Icon {
    std::string owner;
    app::ResourceId rid = 0;
    platform::TrayIconSpec spec;
    menu::NodePtr menu;
    Recorded recorded;
  };

  commands::CommandResult create(const app::ShellCall& call);
  Outcome<> apply_option(Icon& icon, const std::string& option, const velnor::json& value);
  platform::TrayIconSpec full_spec(const Icon& icon);
  void remove_icon(const std::string& id);
  void refresh_menus();

  app::AppHandle& app_;
  std::shared_ptr<MenuService> menus_;
  std::map<std::string, Icon> icons_;
  uint64_t next_id_ = 1;
};

}  // namespace velnor::services
