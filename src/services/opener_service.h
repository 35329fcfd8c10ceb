// The "opener" shell service: hands URLs and files to the desktop.
//
// Commands (page calls "plugin:opener|NAME"):
//   open_url {url, with?} -> null: opens the URL with the default handler of
//     its scheme when the URL scopes of the call admit it, else
//     "Not allowed to open url {url}". `with` (a named program) is refused.
//   reveal_item_in_dir {paths: [..]} or {path} -> null: shows the items
//     selected in the file manager; each must be absolute and exist.
//
// On construction it also takes over link clicks in every webview: a "_blank"
// link, or one clicked with Ctrl or Shift held, opens with the default handler
// (see app/link_clicks.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/shell_services.h"

namespace velnor::services {

inline constexpr std::string_view kOpenerServiceName = "opener";

// The items as the file manager gets them (normalised), or the first item's fault.
Result<std::vector<std::string>> items_to_reveal(const std::vector<std::string>& paths);

class OpenerService final : public app::ShellService {
 public:
  explicit OpenerService(app::AppHandle& app);
  std::string_view name() const override { return kOpenerServiceName; }
  void handle(app::ShellCall call) override;

 private:
  void open_url(app::ShellCall call);
  void reveal_item_in_dir(app::ShellCall call);

  app::AppHandle& app_;
};

}  // namespace velnor::services
