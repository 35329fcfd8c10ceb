/*
 * Shows the translation panel beside the cursor in a fixed sequence: the lifecycle record is
 * written first, then the position is computed and applied, then the window is shown, its page
 * told and the focus requested. The arithmetic is left to place_panel; the code here gathers its
 * inputs from the platform and applies the physical result. Queries for the cursor and the default
 * window sizes stand beside it.
 */
#include "commands/window/panel_near_cursor.h"

#include "commands/window/window_compat.h"
#include "commands/window/window_lifecycle.h"
#include "commands/window/window_lookup.h"
#include "logging/logging.h"

namespace velnor::window {
namespace {

constexpr const char* kPanel = "translation";

std::optional<std::pair<int32_t, int32_t>> outer_size(app::AppHandle& app) {
  auto state = app.platform().windows->state(kPanel);
  if (!state) return std::nullopt;
  return std::pair(state->frame.width, state->frame.height);
}

void log_show(const NearCursorRequest& request, const std::optional<platform::Point>& placed) {
  if (!log::enabled(log::Level::Debug, kLogTarget)) return;
  const auto& p = request.placement;
  std::string target = placed ? "Some((" + std::to_string(placed->x) + ", " + std::to_string(placed->y) + "))" : "None";
  log::debug(kLogTarget, "[show-near-cursor] cursor=(" + std::to_string(p.cursor.x) + "," + std::to_string(p.cursor.y) +
                             ") target=" + target + " offset=(" + std::to_string(p.offset_x) + "," +
                             std::to_string(p.offset_y) + ")");
}

}  // namespace

Result<WindowLifecycleRecord> show_translation_near_cursor(app::AppHandle& app, const NearCursorRequest& request) {
  auto& windows = *app.platform().windows;
  if (!windows.exists(kPanel)) return fail(std::string("translation window not found"));
  // The record precedes the move and the show, so it has been made even when one of those fails
  // and the caller gets an error.
  auto record = record_window_lifecycle(app, kPanel, WindowLifecycleIntent::Show, request.open_intent);
  std::optional<platform::Point> placed;
  // With keep_position the panel stays where it is and `placed` remains empty, which the log
  // prints as target=None.
  if (!request.keep_position) {
    auto monitor = monitor_at_point(app.platform().screen->monitors(), request.placement.cursor);
    // An unreadable window size goes in as nullopt, and place_panel then assumes its fallback
    // size.
    auto placement = place_panel(request.placement, monitor, outer_size(app));
    if (auto moved = windows.set_position(kPanel, placement.physical); !moved) {
      return fail("set_position: " + moved.error());
    }
    placed = placement.logical;
  }
  // Without a native handle the show, script, frame and focus steps are skipped together, and the
  // record is still returned.
  if (windows.native_handle(kPanel)) {
    if (auto shown = windows.show(kPanel, false); !shown) return fail(shown.error());
    // The page reacts to being shown when it defines the hook; nothing else to do when not.
    (void)windows.run_script(kPanel, "window.__onTranslationShow?.()");
    apply_window_corner_style(app, kPanel);
    (void)windows.focus(kPanel);  // a refused foreground leaves the panel shown
  }
  log_show(request, placed);
  return record;
}

platform::Point cursor_position(app::AppHandle& app) {
  return app.platform().screen->cursor_position().value_or(platform::Point{0, 0});
}

json window_defaults() {
  json main = json::object(), translation = json::object();
  main["width"] = 1000;
  main["height"] = 800;
  translation["width"] = 400;
  translation["height"] = 600;
  json out = json::object();
  out["main"] = main;
  out["translation"] = translation;
  return out;
}

}  // namespace velnor::window
