/*
 * Chooses the screen position of a window next to a captured rectangle, and the monitor that
 * rectangle belongs to. Both functions are pure and share small rectangle helpers that treat right
 * and bottom edges as exclusive and compute in 64 bits, so sums of coordinates and sizes near the
 * int32 limits do not overflow. The monitor is picked first, and its work area then bounds the
 * placement.
 */
#include "commands/ocr/ocr_placement.h"

#include <algorithm>
#include <array>
#include <limits>

namespace velnor::ocr {
namespace {

int64_t right_of(const platform::Rect& r) { return int64_t(r.x) + r.width; }
int64_t bottom_of(const platform::Rect& r) { return int64_t(r.y) + r.height; }

// v clamped so that [v, v + size) stays in [lo, hi); lo when it does not fit.
int64_t clamp_span(int64_t v, int64_t size, int64_t lo, int64_t hi) { return std::max(lo, std::min(v, hi - size)); }

int64_t overlap(const platform::Rect& a, const platform::Rect& b) {
  const int64_t w = std::min(right_of(a), right_of(b)) - std::max<int64_t>(a.x, b.x);
  const int64_t h = std::min(bottom_of(a), bottom_of(b)) - std::max<int64_t>(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

int64_t distance_to(const platform::Rect& r, int64_t x, int64_t y) {
  // The right edge is exclusive, so the + 1 measures to the last pixel inside: with r.x 0 and
  // width 100, x = 99 gives 0 and x = 100 gives 1. The sum stays squared, which is enough for
  // comparing monitors.
  const int64_t dx = x < r.x ? r.x - x : x >= right_of(r) ? x - right_of(r) + 1 : 0;
  const int64_t dy = y < r.y ? r.y - y : y >= bottom_of(r) ? y - bottom_of(r) + 1 : 0;
  return dx * dx + dy * dy;
}

}  // namespace

platform::Point place_beside_region(const platform::Rect& region, const platform::Rect& area, int32_t width,
                                    int32_t height, int32_t gap) {
  const int64_t w = width, h = height;
  const int64_t lo_x = area.x, hi_x = right_of(area), lo_y = area.y, hi_y = bottom_of(area);
  // Room on each side of the region inside the work area: right, left, below, above.
  const std::array<int64_t, 4> room{hi_x - (right_of(region) + gap), (int64_t(region.x) - gap) - lo_x,
                                    hi_y - (bottom_of(region) + gap), (int64_t(region.y) - gap) - lo_y};
  const std::array<int64_t, 4> needed{w, w, h, h};
  size_t side = 4;
  for (size_t i = 0; i < 4 && side == 4; ++i) {
    if (room[i] >= needed[i]) side = i;
  }
  // On equal room the earlier side wins, because max_element returns the first largest entry.
  if (side == 4) side = size_t(std::max_element(room.begin(), room.end()) - room.begin());
  int64_t x = 0, y = 0;
  if (side < 2) {
    x = side == 0 ? right_of(region) + gap : int64_t(region.x) - gap - w;
    y = region.y;
  } else {
    x = region.x;
    y = side == 2 ? bottom_of(region) + gap : int64_t(region.y) - gap - h;
  }
  // Both axes need the clamp even when a side fits: a window right of a region low on the screen
  // starts at the region's top and could run past the bottom edge.
  x = clamp_span(x, w, lo_x, hi_x);
  y = clamp_span(y, h, lo_y, hi_y);
  return {int32_t(x), int32_t(y)};
}

std::optional<platform::Monitor> monitor_of_region(const std::vector<platform::Monitor>& monitors,
                                                   const platform::Rect& region) {
  if (monitors.empty()) return std::nullopt;
  const platform::Monitor* best = nullptr;
  int64_t best_overlap = 0;
  for (const auto& m : monitors) {
    const int64_t o = overlap(m.bounds, region);
    if (o > best_overlap) best = &m, best_overlap = o;
  }
  // Only an overlap above 0 sets best, so it is still null when the region lies off every monitor
  // or has no area.
  if (best) return *best;
  const int64_t cx = int64_t(region.x) + region.width / 2, cy = int64_t(region.y) + region.height / 2;
  best = &monitors.front();
  int64_t best_distance = std::numeric_limits<int64_t>::max();
  for (const auto& m : monitors) {
    const int64_t d = distance_to(m.bounds, cx, cy);
    if (d < best_distance) best = &m, best_distance = d;
  }
  return *best;
}

}  // namespace velnor::ocr
