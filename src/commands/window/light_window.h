// The light window (the capsule bar, mini panel, prompts) placed, sized,
// raised to the topmost band and shown in one go, without taking the focus
// from the application the text was selected in.
#pragma once

#include <string>

#include "app/app_handle.h"
#include "commands/window/window_states.h"
#include "platform/platform.h"

namespace velnor::window {

// Logical pixels times the scale factor, rounded half away from zero,
// saturated to 32 bits (not-a-number becomes 0).
int32_t logical_to_physical(double logical, double scale);

// Writes a show record (without open intent) first, then places and shows the
// window; the record is answered. Any label may be given.
Result<WindowLifecycleRecord> position_and_show_light_window(app::AppHandle& app, const std::string& label,
                                                             double width, double height, double x, double y);

}  // namespace velnor::window
