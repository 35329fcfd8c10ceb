// Windows beyond the three core ones, created when first needed and reused
// afterwards, and the show-and-focus routine that brings such a window to the
// front, retrying while its native handle is not available yet.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "support/result.h"

namespace velnor::window {

inline constexpr std::string_view kLifecycleLogTarget = "velnor_lib::commands::window_lifecycle";

// How a window kind is created (sizes in logical pixels).
struct WindowCreateSpec {
  std::string label;
  std::string url;
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool resizable = true;
  bool visible = true;
  bool shadow = true;  // the frameless window's drop shadow
};

// The OCR window: hidden, frameless, transparent, resizable, 900 x 600 (min 600 x 400), page "/ocr".
const WindowCreateSpec& ocr_window_spec();

struct GetOrCreateResult {
  std::string label;
  bool created = false;  // false: it existed, or a concurrent caller made it
};

// Answers the label's window, creating it from the description when there is
// none; an existing window keeps its size, title, place and visibility.
// Each new window gets its own webview data folder.
Result<GetOrCreateResult> get_or_create_window(app::AppHandle& app, const WindowCreateSpec& spec);

// The framework's text for a window whose native handle is not available yet.
inline constexpr std::string_view kHandleNotAvailable = "the underlying handle is not available";

// Runs `op` up to 10 times while it fails with the handle-not-available text,
// calling `wait(25)` between attempts (never after the last); any other error
// ends at once.
template <class T>
Result<T> retry_window_op(const std::function<Result<T>()>& op, const std::function<void(int)>& wait) {
  for (int attempt = 1;; ++attempt) {
    auto r = op();
    if (r || r.error().find(kHandleNotAvailable) == std::string::npos || attempt == 10) return r;
    wait(25);
  }
}

// The native show of `show_and_focus_window`: without activation, then activated.
struct NativeShow {
  std::optional<bool> topmost;  // absent: true
};

// Restores a minimised window, shows it, repairs its frame style and gives it
// the focus, each operation retried as retry_window_op does. With
// `require_focus` false a focus failure is logged and the routine succeeds.
// Runs off the UI thread; the window operations run on it.
Outcome<> show_and_focus_window(app::AppHandle& app, const std::string& label, bool require_focus,
                                std::optional<NativeShow> native_show,
                                const std::function<void(int)>& wait = nullptr);

}  // namespace velnor::window
