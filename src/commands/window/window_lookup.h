// Looking windows up by label, the way every window command does.
#pragma once

#include <string>

#include "app/app_handle.h"
#include "support/result.h"

namespace velnor::window {

inline constexpr std::string_view kLogTarget = "velnor_lib::commands::window";

// "Window '{label}' not found"
std::string window_not_found(const std::string& label);

// The window's native handle; "Window '{label}' not found" when there is no
// such window, the platform's error text when it has no handle.
Result<uint64_t> find_window_handle(app::AppHandle& app, const std::string& label);

// Scale factor of the monitor the window is on (1.0 when unknown).
double window_scale(app::AppHandle& app, const std::string& label);

}  // namespace velnor::window
