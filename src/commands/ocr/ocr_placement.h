// Where the OCR window goes after a screen capture: beside the captured
// region, on the region's monitor, so that it covers neither the text just
// read nor lands on another monitor.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace velnor::ocr {

// Space between the region and the window, in logical pixels.
inline constexpr int32_t kRegionGap = 12;

// The window's top-left corner (physical pixels) for a window of
// `width` x `height` beside `region` inside `work_area`: right of it, else
// left, else below, else above, whichever first holds the whole window;
// when none does, the side with the most room, clamped into the work area.
platform::Point place_beside_region(const platform::Rect& region, const platform::Rect& work_area, int32_t width,
                                    int32_t height, int32_t gap);

// The monitor that holds most of the region (the first on a tie), else the
// one nearest its centre; none without monitors.
std::optional<platform::Monitor> monitor_of_region(const std::vector<platform::Monitor>& monitors,
                                                   const platform::Rect& region);

}  // namespace velnor::ocr
