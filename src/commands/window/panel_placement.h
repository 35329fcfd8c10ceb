// Where the translation panel goes near the cursor: pure arithmetic on
// physical and logical pixels, kept apart from the windows so it can be
// checked on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace velnor::window {

// The monitor whose bounds hold the point, else the one nearest to it; none
// when there are no monitors.
std::optional<platform::Monitor> monitor_at_point(const std::vector<platform::Monitor>& monitors,
                                                  platform::Point point);

// The panel is placed this far right of and below the cursor (logical pixels).
inline constexpr int32_t kCursorGap = 16;
// Used when the window reports no size (physical pixels).
inline constexpr int32_t kFallbackPanelWidth = 400;
inline constexpr int32_t kFallbackPanelHeight = 600;
// The screen assumed when no monitor is known.
inline constexpr int32_t kFallbackScreenWidth = 1920;
inline constexpr int32_t kFallbackScreenHeight = 1080;

struct PanelPlacementRequest {
  platform::Point cursor;  // physical pixels
  std::optional<int32_t> target_x, target_y;  // logical; used only when both are given
  std::optional<int32_t> panel_width, panel_height;  // logical; used only when above 0
  int32_t offset_x = 0, offset_y = 0;  // logical
};

struct PanelPlacement {
  platform::Point logical;
  platform::Point physical;
};

// The panel's top-left corner, clamped into the work area of `monitor` (or
// of the assumed screen without one). `window_size` is the window's outer
// size in physical pixels, nullopt when it cannot be read.
PanelPlacement place_panel(const PanelPlacementRequest& request, const std::optional<platform::Monitor>& monitor,
                           std::optional<std::pair<int32_t, int32_t>> window_size);

}  // namespace velnor::window
