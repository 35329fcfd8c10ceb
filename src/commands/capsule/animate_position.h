// The light window gliding from one place to another in small eased steps
// (the mini panel following the highlighted text), without taking the focus.
// A newer animation stops every older one at its next step.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_handle.h"
#include "platform/platform.h"
#include "support/result.h"

namespace velnor::capsule {

inline constexpr std::string_view kCapsuleLogTarget = "velnor_lib::commands::capsule";

// Positions in logical pixels; width and height are only logged.
struct PositionAnimation {
  std::string label;
  double from_x = 0;
  double from_y = 0;
  double to_x = 0;
  double to_y = 0;
  double width = 0;
  double height = 0;
  uint64_t duration_ms = 0;
};

// duration / 16 steps when that is at least 3, else 2.
uint32_t position_animation_steps(uint64_t duration_ms);
// Milliseconds from the first step to step v (1-based) of n: one step delay
// (duration / n) between two steps, the first step at once.
int64_t position_step_offset_ms(uint64_t duration_ms, uint32_t v, uint32_t n);
// Physical position of step v of n (ease-out cubic); step n is the target.
platform::Point position_animation_point(const PositionAnimation& a, double scale, uint32_t v, uint32_t n);

// Runs off the UI thread: moves the window step by step on the platform clock
// (keep-above, shown, never activated) and answers once the last step is made
// or a newer animation took over. Errors: "Window '{label}' not found", the
// platform's text when the window has no native handle.
Outcome<> animate_light_window_position(app::AppHandle& app, const PositionAnimation& animation);

}  // namespace velnor::capsule
