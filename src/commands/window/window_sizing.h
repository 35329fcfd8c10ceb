// Window sizes set from the web UI in logical pixels: a new height at the
// same width, and a size reached in a few eased steps.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.h"
#include "support/result.h"

namespace velnor::window {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// Keeps the inner width and sets the inner height to `to_height` (logical,
// unrounded, unclamped: the window's own minimum still applies).
Outcome<> auto_resize_height(app::AppHandle& app, const std::string& label, double to_height);

// Steps of an animation of `duration_ms`: 3 below 120 ms, one more per 30 ms,
// at most 10.
uint32_t animation_steps(uint64_t duration_ms);
// The n eased sizes (ease-out cubic) from start to target; the last is the target.
std::vector<LogicalSize> animation_sizes(LogicalSize start, LogicalSize target, uint32_t n);

// Runs off the UI thread: reads the outer size, then posts the steps to the
// UI thread from the blocking pool without waiting for them; a refused step is
// skipped. Answers once every step is posted.
Outcome<> animate_window_size(app::AppHandle& app, const std::string& label, double to_width, double to_height,
                              uint64_t duration_ms);

}  // namespace velnor::window
