// The app service (`plugin:app|…`): who the program is, from the application
// context: version, name, identifier, the installer kind of the build and the
// webview framework's version; plus app-level listener registration, which
// has no events to deliver on the desktop.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "app/shell_services.h"

namespace velnor {
struct AppContext;
}

namespace velnor::services {

class AppService final : public app::ShellService {
 public:
  AppService(const AppContext& context, std::string framework_version);
  std::string_view name() const override { return "app"; }
  void handle(app::ShellCall call) override;

 private:
  commands::CommandResult answer(const app::ShellCall& call);

  const AppContext& context_;
  std::string framework_version_;
  std::mutex mutex_;
  std::map<uint64_t, std::pair<std::string, std::string>> listeners_;  // id -> (window, event)
  uint64_t next_id_ = 1;
};

}  // namespace velnor::services
