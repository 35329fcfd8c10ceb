/*
 * Finds the monitor nearest a point by squared distance to its full bounds, then reports that
 * monitor's work area and scale.
 */
#include "hooks/monitor_info.h"

#include <algorithm>
#include <cstdint>

namespace velnor::hooks {
namespace {

// Squared distance from the point to the rectangle (0 inside).
int64_t distance_sq(const platform::Rect& r, int64_t x, int64_t y) {
  // Right and bottom edges are exclusive: with x 0 and width 1920, 1919 gives 0 and 1920 gives 1.
  int64_t dx = x < r.x ? r.x - x : (x >= int64_t{r.x} + r.width ? x - (int64_t{r.x} + r.width - 1) : 0);
  int64_t dy = y < r.y ? r.y - y : (y >= int64_t{r.y} + r.height ? y - (int64_t{r.y} + r.height - 1) : 0);
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<MonitorInfo> monitor_info_at_point(const platform::Screen* screen, int32_t x, int32_t y) {
  if (!screen) return std::nullopt;
  auto monitors = screen->monitors();
  if (monitors.empty()) return std::nullopt;
  auto nearest = std::min_element(monitors.begin(), monitors.end(), [&](const auto& a, const auto& b) {
    return distance_sq(a.bounds, x, y) < distance_sq(b.bounds, x, y);
  });
  const auto& work = nearest->work_area;
  // A scale of zero or less becomes 1.0.
  return MonitorInfo{work.x, work.y, work.width, work.height, nearest->scale > 0 ? nearest->scale : 1.0};
}

}  // namespace velnor::hooks
