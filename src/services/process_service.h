// The "process" shell service: pages end or restart the program.
//
// Commands (page calls "plugin:process|NAME"):
//   exit {code?} -> null, then the program leaves its event loop with `code` (0 when absent)
//   restart {}   -> null, then the program starts again with its own arguments
#pragma once

#include <string_view>

#include "app/app_handle.h"
#include "app/shell_services.h"

namespace velnor::services {

inline constexpr std::string_view kProcessServiceName = "process";

class ProcessService final : public app::ShellService {
 public:
  explicit ProcessService(app::AppHandle& app) : app_(app) {}
  std::string_view name() const override { return kProcessServiceName; }
  void handle(app::ShellCall call) override;

 private:
  app::AppHandle& app_;
};

}  // namespace velnor::services
