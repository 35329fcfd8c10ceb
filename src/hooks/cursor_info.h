// Where the user is: a point with the monitor around it and the window and
// process there (`get_cursor_info`, `get_cursor_info_for_point`), and the
// foreground application's process name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/json.h"

namespace velnor::hooks {

struct CursorInfo {
  int32_t x = 0;
  int32_t y = 0;
  int32_t monitor_x = 0;
  int32_t monitor_y = 0;
  int32_t monitor_width = 1920;
  int32_t monitor_height = 1080;
  double dpi_scale = 1.0;
  std::optional<int64_t> source_hwnd;
  std::optional<uint32_t> source_pid;
  std::optional<std::string> source_process;
};
json to_json(const CursorInfo& info);

// The cursor with the active window.
CursorInfo get_cursor_info(const platform::Platform& platform);
// The point with the window under it.
CursorInfo get_cursor_info_for_point(const platform::Platform& platform, int32_t x, int32_t y);
// The active window's process name; "" when there is none or it cannot be read.
std::string get_foreground_process(const platform::Platform& platform);

}  // namespace velnor::hooks
