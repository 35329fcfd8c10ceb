/*
 * Reads and changes the frame state that the custom title bars display, and sets the colour behind
 * a page. The toggle changes the window first and then answers through read_window_frame_state, so
 * its result is a fresh reading and not a prediction. The background calls only queue their work
 * on the UI thread.
 */
#include "commands/window/window_frame.h"

#include "commands/ocr/ocr_states.h"
#include "commands/window/window_lookup.h"
#include "commands/window/window_states.h"

namespace velnor::window {

json to_json(const WindowFrameState& s) {
  json out = json::object();
  out["label"] = s.label;
  out["visible"] = s.visible;
  out["focused"] = s.focused;
  out["maximized"] = s.maximized;
  return out;
}

Result<WindowFrameState> read_window_frame_state(app::AppHandle& app, const std::string& label) {
  auto handle = find_window_handle(app, label);
  if (!handle) return fail(handle.error());
  auto state = app.platform().windows->state(label);
  if (!state) return fail(window_not_found(label));
  // A hidden window is reported as not focused, whatever the platform says about its focus.
  return WindowFrameState{label, state->visible, state->visible && state->focused, state->maximized};
}

Result<WindowFrameState> get_window_frame_state(app::AppHandle& app, const std::string& label) {
  // Checked first so that an unknown label gets the window_not_found text, not the error of the
  // handle lookup.
  if (!app.platform().windows->exists(label)) return fail(window_not_found(label));
  return read_window_frame_state(app, label);
}

Result<WindowFrameState> toggle_window_maximize(app::AppHandle& app, const std::string& label) {
  auto& windows = *app.platform().windows;
  if (!windows.exists(label)) return fail(window_not_found(label));
  // Before anything changes: a blur-hide already waiting for this window does nothing.
  if (label == "ocr") app.state<ocr::OcrBlurVersion>().value.fetch_add(1);
  if (label == "translation") app.state<BlurVersion>().value.fetch_add(1);
  // The handle itself is not used further; failing to get one ends the toggle before the window is
  // touched, though the blur counter has already moved.
  auto handle = windows.native_handle(label);
  if (!handle) return fail(handle.error());
  auto state = windows.state(label);
  // An unreadable state counts as not maximised, so the toggle then maximises.
  bool zoomed = state && state->maximized;
  // Like the system's show commands for restore and maximise: results unexamined, the window activated.
  (void)windows.set_maximized(label, !zoomed);
  (void)windows.show(label, true);
  return read_window_frame_state(app, label);
}

Outcome<> set_webview_background(app::AppHandle& app, const std::string& label, uint8_t r, uint8_t g, uint8_t b,
                                 uint8_t a) {
  auto* windows = app.platform().windows;
  if (!windows->exists(label)) return fail(window_not_found(label));
  // The task may run after this function has returned, so the label and channels are captured by
  // value. Success means the colour was queued, not that it was applied.
  app.ui().post([windows, label, r, g, b, a] { (void)windows->set_webview_background(label, r, g, b, a); });
  return ok_status();
}

Outcome<> make_webview_transparent(app::AppHandle& app, const std::string& label) {
  return set_webview_background(app, label, 0, 0, 0, 0);
}

}  // namespace velnor::window
