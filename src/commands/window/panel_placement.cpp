/*
 * Picks the monitor for a point and computes the panel's corner on it. place_panel divides
 * physical inputs by the monitor's scale, clamps the corner in logical pixels and multiplies back
 * for the physical result. The corner is summed in 64 bits and saturated only after clamping, so
 * large offsets do not wrap. Without a monitor the scale stays 1 and an assumed screen at the
 * origin supplies the limits.
 */
#include "commands/window/panel_placement.h"

#include <algorithm>
#include <limits>

#include "support/rounding.h"

namespace velnor::window {
namespace {

using platform::Point;

constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();

int32_t saturate(int64_t v) { return static_cast<int32_t>(std::clamp(v, kI32Min, kI32Max)); }

// Squared distance from a point to a rectangle (0 inside).
int64_t distance_squared(const platform::Rect& r, Point p) {
  // The last coordinate inside is lo + len - 1: with lo 0 and len 1920, 1919 gives 0 and 1920
  // gives 1. A length below 1 counts as one pixel.
  auto axis = [](int64_t v, int64_t lo, int64_t len) -> int64_t {
    int64_t hi = lo + std::max<int64_t>(len, 1) - 1;
    if (v < lo) return lo - v;
    if (v > hi) return v - hi;
    return 0;
  };
  int64_t dx = axis(p.x, r.x, r.width), dy = axis(p.y, r.y, r.height);
  return dx * dx + dy * dy;
}

struct Bounds {
  int64_t min_x, max_x, min_y, max_y;
};

Point clamp_into(int64_t x, int64_t y, const Bounds& b) {
  // The lower edge wins when the panel is larger than the area.
  x = std::max(std::min(x, b.max_x), b.min_x);
  y = std::max(std::min(y, b.max_y), b.min_y);
  return {saturate(x), saturate(y)};
}

bool given(const std::optional<int32_t>& v) { return v && *v > 0; }

}  // namespace

std::optional<platform::Monitor> monitor_at_point(const std::vector<platform::Monitor>& monitors, Point point) {
  const platform::Monitor* best = nullptr;
  int64_t best_distance = std::numeric_limits<int64_t>::max();
  for (const auto& m : monitors) {
    int64_t d = distance_squared(m.bounds, point);
    // The strict comparison keeps the earlier monitor on a tie, as with two screens whose bounds
    // coincide.
    if (d < best_distance) {
      best = &m;
      best_distance = d;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

PanelPlacement place_panel(const PanelPlacementRequest& request, const std::optional<platform::Monitor>& monitor,
                           std::optional<std::pair<int32_t, int32_t>> window_size) {
  const bool has_target = request.target_x && request.target_y;
  Point logical;
  double scale = 1.0;
  if (monitor) {
    scale = monitor->scale > 0 ? monitor->scale : 1.0;
    auto [width, height] = window_size.value_or(std::pair(kFallbackPanelWidth, kFallbackPanelHeight));
    if (width == 0) width = kFallbackPanelWidth;
    if (height == 0) height = kFallbackPanelHeight;
    // A requested size is already logical, while the window's own size is physical: 600 physical
    // pixels at scale 1.5 become 400.
    int64_t w = given(request.panel_width) ? *request.panel_width : round_to_i32(width / scale);
    int64_t h = given(request.panel_height) ? *request.panel_height : round_to_i32(height / scale);
    const auto& wa = monitor->work_area;
    int64_t left = round_to_i32(wa.x / scale), top = round_to_i32(wa.y / scale);
    int64_t area_w = round_to_i32(wa.width / scale), area_h = round_to_i32(wa.height / scale);
    int64_t base_x = has_target ? *request.target_x : round_to_i32(request.cursor.x / scale) + int64_t{kCursorGap};
    int64_t base_y = has_target ? *request.target_y : round_to_i32(request.cursor.y / scale) + int64_t{kCursorGap};
    // At scale 1, an area from 0 to 1920 and a panel 400 wide give max_x 1520; a cursor at 1800
    // gives 1816 with the gap and is pulled back to 1520. A panel larger than the area makes both
    // limits equal, which pins it to the left or top edge.
    Bounds b{left, std::max(left + area_w - w, left), top, std::max(top + area_h - h, top)};
    logical = clamp_into(base_x + request.offset_x, base_y + request.offset_y, b);
  } else {
    int64_t base_x = has_target ? *request.target_x : int64_t{request.cursor.x} + kCursorGap;
    int64_t base_y = has_target ? *request.target_y : int64_t{request.cursor.y} + kCursorGap;
    // The limit stops at 0: a requested width of 2500 on the assumed 1920 screen gives 0, not
    // -580.
    int64_t max_x = given(request.panel_width) ? std::max<int64_t>(kFallbackScreenWidth - *request.panel_width, 0)
                                               : kFallbackScreenWidth - kFallbackPanelWidth;
    int64_t max_y = given(request.panel_height)
                        ? std::max<int64_t>(kFallbackScreenHeight - *request.panel_height, 0)
                        : kFallbackScreenHeight - kFallbackPanelHeight;
    logical = clamp_into(base_x + request.offset_x, base_y + request.offset_y, Bounds{0, max_x, 0, max_y});
  }
  return {logical, {round_to_i32(logical.x * scale), round_to_i32(logical.y * scale)}};
}

}  // namespace velnor::window
