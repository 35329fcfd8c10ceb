/*
 * Places, sizes and shows a window given in logical units, converted with that window's scale. The
 * lifecycle record comes first, then the geometry, then the show. The first failing step ends the
 * call with its error, and the steps before it are not undone.
 */
#include "commands/window/light_window.h"

#include <cmath>

#include "support/rounding.h"
#include "commands/window/window_lifecycle.h"
#include "commands/window/window_lookup.h"

namespace velnor::window {

int32_t logical_to_physical(double logical, double scale) {
  double v = logical * scale;
  // NaN, as from infinity times zero, becomes 0 before rounding. An ordinary case is 500 at scale
  // 1.25, which gives 625.
  if (std::isnan(v)) return 0;
  return round_to_i32(v);
}

Result<WindowLifecycleRecord> position_and_show_light_window(app::AppHandle& app, const std::string& label,
                                                             double width, double height, double x, double y) {
  auto& windows = *app.platform().windows;
  if (!windows.exists(label)) return fail(window_not_found(label));
  auto record = record_window_lifecycle(app, label, WindowLifecycleIntent::Show);
  // Written before anything can fail: an older delayed hide is void either way.
  if (!windows.state(label)) return fail(window_not_found(label));
  double scale = window_scale(app, label);
  if (auto handle = windows.native_handle(label); !handle) return fail(handle.error());
  platform::Rect r{logical_to_physical(x, scale), logical_to_physical(y, scale), logical_to_physical(width, scale),
                   logical_to_physical(height, scale)};
  // Place and size before showing, so the window never flashes at its old place.
  if (auto done = windows.set_always_on_top(label, true); !done) return fail(done.error());
  if (auto done = windows.set_position(label, {r.x, r.y}); !done) return fail(done.error());
  if (auto done = windows.set_size(label, r.width, r.height); !done) return fail(done.error());
  if (auto done = windows.show(label, false); !done) return fail(done.error());
  // This is the record taken at the start; it stays in place even when a later step fails.
  return record;
}

}  // namespace velnor::window
