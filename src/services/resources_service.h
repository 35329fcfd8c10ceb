// The resources service (`plugin:resources|close`): a page closes one of its
// window's resources (an image, a menu, a tray icon …) by id.
#pragma once

#include "app/app_handle.h"
#include "app/shell_services.h"

namespace velnor::services {

class ResourcesService final : public app::ShellService {
 public:
  explicit ResourcesService(app::AppHandle& app) : app_(app) {}
  std::string_view name() const override { return "resources"; }
  void handle(app::ShellCall call) override;
  commands::CommandResult answer(const app::ShellCall& call);

 private:
  app::AppHandle& app_;
};

}  // namespace velnor::services
