// The "log" shell service: how the web UI's console lines reach the host log.
//
// Command (page calls "plugin:log|log"):
//   log {level, message, location?} -> null
//     level:    "error", "warn", "info", "debug" or "trace"; or the web log
//               binding's number 1 trace, 2 debug, 3 info, 4 warn, 5 error
//     message:  the line (may hold line breaks)
//     location: where the line came from ("fn@url:line:col"); the record's
//               target is "webview:" + location, or "webview" without one
#pragma once

#include <optional>
#include <string_view>

#include "app/shell_services.h"
#include "logging/logging.h"

namespace velnor::services {

class LogShellService final : public app::ShellService {
 public:
  std::string_view name() const override { return "log"; }
  void handle(app::ShellCall call) override;
};

// The level of a web log call, or nullopt when it is not one.
std::optional<log::Level> web_log_level(const json& value);
// "webview:" + location, or "webview" when there is none.
std::string web_log_target(const std::optional<std::string>& location);

}  // namespace velnor::services
