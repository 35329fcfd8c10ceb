// The host's own handling of three core windows: a minimum size that follows
// the monitor's scale, a light window that a click does not activate, and a
// close request (close button, Alt+F4, the window manager's close) that hides
// the window instead of destroying it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/app_handle.h"

namespace velnor::window {

struct SubclassedWindow {
  std::string label;
  std::optional<std::pair<uint32_t, uint32_t>> min_size;  // logical pixels
  bool raw_hide = false;  // true: hide directly; false: the framework path with its checks
};

// The windows that have the procedure, by label; entries are never removed.
struct SubclassedWindows {
  std::mutex mutex;
  std::unordered_map<std::string, SubclassedWindow> windows;
  bool listener_installed = false;
  // Set once by setup before the first install; until then a close of `main`
  // neither saves nor hides, and raw hides write no lifecycle record.
  std::atomic<bool> app_handle_set{false};
};

void set_wndproc_app_handle(app::AppHandle& app);

// Installs the procedure on an existing window, once; a second install is
// refused with a warning.
void install_window_subclass(app::AppHandle& app, const std::string& label,
                             std::optional<std::pair<uint32_t, uint32_t>> min_size, bool raw_hide);

// Setup's installs, in order: main (800 x 500, framework hide), translation
// (300 x 400, raw hide), capsule (no minimum, raw hide); a missing window is skipped.
void install_core_window_procedures(app::AppHandle& app);

// The minimum outer size in physical pixels at a scale (truncated, saturating).
std::pair<int32_t, int32_t> scaled_min_size(std::pair<uint32_t, uint32_t> logical, double scale);

}  // namespace velnor::window
