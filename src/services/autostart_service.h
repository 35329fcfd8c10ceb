// The "autostart" shell service: starts the program when the user logs in,
// through ~/.config/autostart/velnor.desktop, whose command line carries the
// autostart arguments ("--autostart") so that the main window stays hidden.
//
// Commands (page calls "plugin:autostart|NAME"):
//   enable {}      -> null   (writes the entry)
//   disable {}     -> null   (removes it; a missing entry counts as removed)
//   is_enabled {}  -> bool
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_services.h"
#include "support/result.h"

namespace velnor::services {

inline constexpr std::string_view kAutostartServiceName = "autostart";

// $XDG_CONFIG_HOME/autostart/velnor.desktop (else ~/.config/…).
Result<std::filesystem::path> autostart_entry_path();

// One Exec argument quoted by the desktop entry rules.
std::string quote_exec_argument(std::string_view arg);
// The whole entry for the program at `exe` started with `args`.
std::string autostart_desktop_entry(const std::string& exe, const std::vector<std::string>& args);

class AutostartService final : public app::ShellService {
 public:
  explicit AutostartService(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string_view name() const override { return kAutostartServiceName; }
  void handle(app::ShellCall call) override;

  Outcome<> enable();
  Outcome<> disable();
  Result<bool> is_enabled();

 private:
  std::vector<std::string> args_;
};

}  // namespace velnor::services
