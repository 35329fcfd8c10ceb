// Showing the translation panel next to the cursor, inside the work area of
// the cursor's monitor, with the focus; and the two small queries the web
// UI's placement code uses.
#pragma once

#include <optional>

#include "app/app_handle.h"
#include "commands/window/panel_placement.h"
#include "commands/window/window_states.h"

namespace velnor::window {

struct NearCursorRequest {
  PanelPlacementRequest placement;
  bool keep_position = false;
  std::optional<WindowOpenIntent> open_intent;
};

// Records the show, places the panel (unless keep_position), shows it, tells
// its page, fixes its frame and gives it the focus.
Result<WindowLifecycleRecord> show_translation_near_cursor(app::AppHandle& app, const NearCursorRequest& request);

// The cursor in physical pixels; (0, 0) when it cannot be read.
platform::Point cursor_position(app::AppHandle& app);

// {main: {width 1000, height 800}, translation: {width 400, height 600}}
velnor::json window_defaults();

}  // namespace velnor::window
