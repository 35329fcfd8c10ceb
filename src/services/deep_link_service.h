// The "deep-link" shell service: remembers the `velnor:` link that started
// the program (or the latest one a second launch brought) and announces new
// ones to the pages with `deep-link://new-url`.
//
// Commands (page calls "plugin:deep-link|NAME"):
//   get_current {}  -> [link] or null
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/shell_services.h"

namespace velnor::services {

inline constexpr std::string_view kDeepLinkServiceName = "deep-link";
inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

class DeepLinkService final : public app::ShellService {
 public:
  // `schemes` are the configured schemes (lower case); `launch_args` the
  // process's own arguments, whose first link becomes the current one.
  DeepLinkService(app::AppHandle& app, std::vector<std::string> schemes, const std::vector<std::string>& launch_args);
  std::string_view name() const override { return kDeepLinkServiceName; }
  void handle(app::ShellCall call) override;

  // A later launch's arguments: its first link becomes current and is emitted.
  void handle_cli_arguments(const std::vector<std::string>& args);
  std::optional<std::vector<std::string>> current() const;

 private:
  std::optional<std::string> first_link(const std::vector<std::string>& args) const;

  app::AppHandle& app_;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

// The schemes of the context's deep-link settings ({"desktop":{"schemes":[…]}}).
std::vector<std::string> configured_deep_link_schemes(const json& plugin_settings);

}  // namespace velnor::services
