#include "plugins/tray_service.h"

#include <cmath>
#include <limits>

#include "context/app_context.h"
#include "hooks/monitor_info.h"
#include "logging/logging.h"
#include "shell/start_hidden.h"
#include "store/settings_store.h"

namespace velnor::plugins {

void SystemTrayService::handle(app::ShellCall call) {
  call.reply(commands::error("unknown command plugin:system-tray|" + call.command));
}

std::shared_ptr<app::ShellService> build_system_tray_plugin() { return std::make_shared<SystemTrayService>(); }

Outcome<> setup_tray(app::AppHandle& app) {
  auto disabled = store::read_settings_key(app, "app.disableTray");
  if (disabled && disabled->is_boolean() && disabled->get<bool>()) {
    log::info(kTrayLogTarget, "[tray] disabled by app.disableTray setting");
    return ok_status();
  }
  auto* tray = app.platform().tray;
  if (!tray) return fail("no notification area on this platform");
  const auto& context = app.context();
  platform::TrayIconSpec spec{kTrayIconId, context.default_window_icon, kDefaultWindowIconSize, kDefaultWindowIconSize, "Velnor"};
  app::AppHandle* handle = &app;
  return tray->create(spec, [handle](const platform::TrayEvent& e) { on_tray_icon_event(*handle, e); });
}

void on_tray_icon_event(app::AppHandle& app, const platform::TrayEvent& event) {
  if (event.kind != platform::TrayEventKind::Click || !event.released) return;
  if (event.button == platform::TrayButton::Left) {
    request_show_main(app);
  } else if (event.button == platform::TrayButton::Right) {
    log::debug(kTrayLogTarget, "[tray] right-click at (" + std::to_string(to_screen_coordinate(std::round(event.x))) +
                                   ", " + std::to_string(to_screen_coordinate(std::round(event.y))) + ")");
    emit_show_tray_popup(app, event.x, event.y);
  }
}

int32_t to_screen_coordinate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::trunc(v));
}

void emit_show_tray_popup(app::AppHandle& app, double x, double y) {
  int32_t px = to_screen_coordinate(x), py = to_screen_coordinate(y);
  auto monitor = hooks::monitor_info_at_point(app.platform().screen, px, py)
                     .value_or(hooks::MonitorInfo{0, 0, 1920, 1080, 1.0});
  json payload = json::object();
  payload["x"] = px;
  payload["y"] = py;
  payload["monitor_x"] = monitor.left;
  payload["monitor_y"] = monitor.top;
  payload["monitor_width"] = monitor.width;
  payload["monitor_height"] = monitor.height;
  payload["dpi_scale"] = monitor.scale;
  if (auto sent = app.emit(kShowTrayPopupEvent, payload); sent) {
    log::debug(kTrayLogTarget, "[tray] emitted show-tray-popup");
  } else {
    log::error(kTrayLogTarget, "[tray] emit show-tray-popup failed: " + sent.error());
  }
}

}  // namespace velnor::plugins
