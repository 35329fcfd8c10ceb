// The monitor nearest a screen point: its work area and scale, as the tray
// popup and the capsule need them to place a surface next to the pointer.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace velnor::hooks {

struct MonitorInfo {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;  // the work area, physical pixels
  double scale = 1.0;
};

// The monitor that contains the point, else the nearest one; nullopt when no
// monitor is known.
std::optional<MonitorInfo> monitor_info_at_point(const platform::Screen* screen, int32_t x, int32_t y);

}  // namespace velnor::hooks
