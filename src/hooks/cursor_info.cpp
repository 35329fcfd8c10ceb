/*
 * Combines a screen point, the monitor around it and a window's process into one record. Both
 * queries differ only in how they pick the point and the window, then share the same fill step.
 * The platform's screen and system parts may each be absent, in which case the affected fields
 * keep their defaults instead of the call failing.
 */
#include "hooks/cursor_info.h"

#include "hooks/monitor_info.h"

namespace velnor::hooks {
namespace {

CursorInfo describe_point(const platform::Platform& platform, platform::Point point, platform::TopLevelWindow window) {
  CursorInfo info;
  info.x = point.x;
  info.y = point.y;
  // A handle of 0 stands for no window. The nesting ensures that a process id is set only along
  // with a handle, and a process name only along with an id.
  if (window.handle != 0) {
    info.source_hwnd = window.handle;
    if (window.pid != 0) {
      info.source_pid = window.pid;
      if (platform.system) info.source_process = platform.system->process_name(window.pid);
    }
  }
  // When no monitor is found, the record keeps origin 0,0, a size of 1920 by 1080 and scale 1.0.
  if (auto monitor = monitor_info_at_point(platform.screen, point.x, point.y)) {
    info.monitor_x = monitor->left;
    info.monitor_y = monitor->top;
    info.monitor_width = monitor->width;
    info.monitor_height = monitor->height;
    info.dpi_scale = monitor->scale;
  }
  return info;
}

}  // namespace

json to_json(const CursorInfo& info) {
  json out{{"x", info.x},
           {"y", info.y},
           {"monitor_x", info.monitor_x},
           {"monitor_y", info.monitor_y},
           {"monitor_width", info.monitor_width},
           {"monitor_height", info.monitor_height},
           {"dpi_scale", info.dpi_scale}};
  // Absent values are left out of the object rather than written as null.
  if (info.source_hwnd) out["source_hwnd"] = *info.source_hwnd;
  if (info.source_pid) out["source_pid"] = *info.source_pid;
  if (info.source_process) out["source_process"] = *info.source_process;
  return out;
}

CursorInfo get_cursor_info(const platform::Platform& platform) {
  platform::Point cursor;
  // Falls back to 0,0 when the position cannot be read. The window below is the active one, which
  // need not lie under the cursor.
  if (platform.screen) cursor = platform.screen->cursor_position().value_or(platform::Point{});
  const auto window = platform.system ? platform.system->active_window() : platform::TopLevelWindow{};
  return describe_point(platform, cursor, window);
}

CursorInfo get_cursor_info_for_point(const platform::Platform& platform, int32_t x, int32_t y) {
  const auto window = platform.system ? platform.system->window_at_point({x, y}) : platform::TopLevelWindow{};
  return describe_point(platform, {x, y}, window);
}

std::string get_foreground_process(const platform::Platform& platform) {
  if (!platform.system) return "";
  const auto window = platform.system->active_window();
  if (window.handle == 0 || window.pid == 0) return "";
  return platform.system->process_name(window.pid).value_or("");
}

}  // namespace velnor::hooks
