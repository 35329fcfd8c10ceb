// Whether the main window stays in the tray at start (autostart launch or the
// `app.startHidden` setting), and the one routine that shows the main window
// robustly (back on screen, restored, in front).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_services.h"
#include "platform/platform.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::app {
class AppHandle;
}

namespace velnor {

inline constexpr std::string_view kAutostartArg = "--autostart";

struct StartHiddenDecision {
  bool should_hide = false;
  bool launched_by_autostart = false;
  bool start_hidden_setting = false;
  std::string source = "none";  // "autostart", "setting" or "none"
};

json to_json(const StartHiddenDecision& d);

// True when one argument is exactly "--autostart" (no other case, nothing appended).
bool has_autostart_arg(const std::vector<std::string>& args);

StartHiddenDecision decide_start_hidden(const std::vector<std::string>& args, const std::optional<json>& start_hidden);
// The decision for this process's own arguments and the stored setting.
StartHiddenDecision decide_start_hidden(app::AppHandle& app);
// {"shouldHide":…,"launchedByAutostart":…,"startHiddenSetting":…,"source":…}
std::string serialize_start_hidden_decision(const StartHiddenDecision& d);

// Shows, restores and raises `main`, recentring it when it lies off screen.
// Runs on the UI thread, like every window call.
Outcome<> show_main_window(app::AppHandle& app);
// show_main_window for callers that wait for nothing; failures are logged.
void request_show_main(app::AppHandle& app);

// True when the visible part of the window on all monitors has a bounding
// box of at least 100 × 100 physical pixels.
bool window_on_screen(const platform::Rect& window, const std::vector<platform::Monitor>& monitors);

// The "velnor" shell service: the program's own questions from its pages.
//   start_hidden_decision {} -> the StartHiddenDecision of this launch, so the
//   main page keeps the window in the tray after an autostart launch.
class StartHiddenService final : public app::ShellService {
 public:
  explicit StartHiddenService(app::AppHandle& app) : app_(app) {}
  std::string_view name() const override { return "velnor"; }
  void handle(app::ShellCall call) override;

 private:
  app::AppHandle& app_;
};

}  // namespace velnor
