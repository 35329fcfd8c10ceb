// The menu service (`plugin:menu|…`): menus and their items as resources of
// the calling window, over the program's menu model. Menus show as popups,
// as a window's menu bar, and in tray icons (through the tray service).
// The user's choice of an item reaches the owning window as the event
// "menu-event" with the item's id; predefined items do their own work
// (copy, paste, close window, quit …). Runs on the UI thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/shell_services.h"
#include "services/menu_model.h"

namespace velnor::services {

inline constexpr const char* kMenuEvent = "menu-event";

class MenuResource final : public app::Resource {
 public:
  explicit MenuResource(menu::NodePtr node, std::function<void()> on_close)
      : node(std::move(node)), on_close_(std::move(on_close)) {}
  void close() override {
    if (on_close_) on_close_();
  }
  const menu::NodePtr node;

 private:
  std::function<void()> on_close_;
};

class MenuService final : public app::ShellService, public std::enable_shared_from_this<MenuService> {
 public:
  explicit MenuService(app::AppHandle& app);
  std::string_view name() const override { return "menu"; }
  void handle(app::ShellCall call) override;
  commands::CommandResult answer(const app::ShellCall& call);

  menu::MenuModel& model() { return model_; }
  // The Menu or Submenu `value` ([rid, kind] or rid) of window `label`.
  Result<menu::NodePtr> menu_argument(const std::string& label, const velnor::json& value);
  // What to call when the user chooses an item of a menu shown for window `label`.
  platform::MenuActivation activation_for(const std::string& label);
  // Called (on the UI thread) after any change of any menu, so shown copies can follow.
  void on_change(std::function<void()> listener);
  // The node's resource id in window `label`, registering it when it has none there.
  app::ResourceId rid_for(const std::string& label, const menu::NodePtr& node);

 private:
  struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, uint64_t>, app::ResourceId> rids;  // (window, node key) -> rid
    std::map<uint64_t, std::string> owners;                             // node key -> window
  };

  commands::CommandResult create(const app::ShellCall& call);
  Result<menu::NodePtr> build(const std::string& label, menu::Kind kind, const velnor::json& options);
  Result<std::vector<menu::NodePtr>> item_list(const std::string& label, const velnor::json& items);
  Result<menu::NodePtr> node_argument(const std::string& label, const velnor::json& args);
  Result<menu::NodePtr> reference(const std::string& label, const velnor::json& value);
  velnor::json describe(const std::string& label, const menu::NodePtr& node);
  commands::CommandResult popup(const app::ShellCall& call, const menu::NodePtr& node);
  commands::CommandResult set_window_menu(const std::string& label, const menu::NodePtr& node);
  commands::CommandResult set_app_menu(const std::string& caller, const menu::NodePtr& node);
  menu::NodePtr create_default();
  void chosen(const std::string& label, uint64_t key);
  void run_predefined(const std::string& label, menu::Predefined item);
  void changed();
  void refresh_menu_bars();

  app::AppHandle& app_;
  menu::MenuModel model_;
  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
  std::vector<std::function<void()>> listeners_;
  std::map<std::string, menu::NodePtr> window_menus_;
  menu::NodePtr app_menu_;
};

}  // namespace velnor::services
