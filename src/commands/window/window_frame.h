// The frame state of a window for the custom title bars (visible, foreground,
// maximised), the maximise toggle, and the colour the calling window's
// webview paints behind its page.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_handle.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::window {

struct WindowFrameState {
  std::string label;
  bool visible = false;
  bool focused = false;  // the foreground window; a window shown without activation is not
  bool maximized = false;
};

// {label, visible, focused, maximized}, in this order.
velnor::json to_json(const WindowFrameState& state);

Result<WindowFrameState> read_window_frame_state(app::AppHandle& app, const std::string& label);
Result<WindowFrameState> get_window_frame_state(app::AppHandle& app, const std::string& label);
// Advances the blur counter of `translation` or `ocr` first, then maximises or
// restores (both activate the window) and answers the state after the change.
Result<WindowFrameState> toggle_window_maximize(app::AppHandle& app, const std::string& label);

// Queues the colour on the UI thread for the window's webview and returns at
// once; a colour the webview refuses is dropped silently.
Outcome<> set_webview_background(app::AppHandle& app, const std::string& label, uint8_t r, uint8_t g, uint8_t b,
                                 uint8_t a);
// set_webview_background with every channel 0: the page's transparent parts show through.
Outcome<> make_webview_transparent(app::AppHandle& app, const std::string& label);

}  // namespace velnor::window
