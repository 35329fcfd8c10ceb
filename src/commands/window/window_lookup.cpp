/*
 * Turns a window label into its native handle or into the scale of its monitor, and words the
 * error for a label that no window has.
 */
#include "commands/window/window_lookup.h"

#include "commands/window/panel_placement.h"

namespace velnor::window {

std::string window_not_found(const std::string& label) { return "Window '" + label + "' not found"; }

Result<uint64_t> find_window_handle(app::AppHandle& app, const std::string& label) {
  auto& windows = *app.platform().windows;
  if (!windows.exists(label)) return fail(window_not_found(label));
  return windows.native_handle(label);
}

double window_scale(app::AppHandle& app, const std::string& label) {
  auto state = app.platform().windows->state(label);
  if (!state) return 1.0;
  // The centre picks the monitor for a window that spans two: a frame at x 1800 and 400 wide is
  // looked up at x 2000.
  platform::Point centre{state->frame.x + state->frame.width / 2, state->frame.y + state->frame.height / 2};
  auto monitor = monitor_at_point(app.platform().screen->monitors(), centre);
  return monitor && monitor->scale > 0 ? monitor->scale : 1.0;
}

}  // namespace velnor::window
