// Showing and hiding windows without taking the focus from the application
// the user works in, and giving the focus when it is wanted after all.
#pragma once

#include <optional>
#include <string>

#include "app/app_handle.h"
#include "commands/window/window_states.h"

namespace velnor::window {

// Shows without activation and records the show. `topmost` absent means
// true; false leaves the window on top of the normal band (a pinned panel
// stays topmost).
Result<WindowLifecycleRecord> show_window_no_activate(app::AppHandle& app, const std::string& label,
                                                      std::optional<bool> topmost,
                                                      std::optional<WindowOpenIntent> open_intent);
// Records a hide and hides; the OCR highlight goes with the panel and the capsule.
Outcome<> hide_window(app::AppHandle& app, const std::string& label);
// Brings the window to the front with the focus; records nothing.
Outcome<> activate_window(app::AppHandle& app, const std::string& label);
// From now on a click into the window does not take the focus.
Outcome<> set_window_no_activate(app::AppHandle& app, const std::string& label);

}  // namespace velnor::window
