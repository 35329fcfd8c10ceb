// The "system-tray" shell service: the notification-area icon. A left click
// brings the main window forward; a right click asks the light window to show
// its tray popup at the click (event `show-tray-popup`). `app.disableTray`
// true leaves the icon out. It has no commands.
#pragma once

#include <memory>
#include <string_view>

#include "app/app_handle.h"
#include "app/shell_services.h"
#include "platform/platform.h"

namespace velnor::plugins {

inline constexpr std::string_view kSystemTrayServiceName = "system-tray";
inline constexpr std::string_view kTrayLogTarget = "velnor_lib::plugins::system_tray";
inline constexpr const char* kTrayIconId = "main-tray";
inline constexpr const char* kShowTrayPopupEvent = "show-tray-popup";

class SystemTrayService final : public app::ShellService {
 public:
  std::string_view name() const override { return kSystemTrayServiceName; }
  void handle(app::ShellCall call) override;
};

std::shared_ptr<app::ShellService> build_system_tray_plugin();

// Creates the icon unless `app.disableTray` is true; a creation failure is
// the service's setup failure (the program does not start).
Outcome<> setup_tray(app::AppHandle& app);

void on_tray_icon_event(app::AppHandle& app, const platform::TrayEvent& event);

// x and y are physical pixels; they are cut to 32-bit integers towards zero.
void emit_show_tray_popup(app::AppHandle& app, double x, double y);

// Truncates towards zero and saturates; NaN becomes 0.
int32_t to_screen_coordinate(double v);

}  // namespace velnor::plugins
