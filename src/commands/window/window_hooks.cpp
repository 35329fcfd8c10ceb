/*
 * Keeps two replaceable callbacks per application and calls them for the window code. Setters and
 * callers share one mutex, which guards only the stored functions and is not held while they run.
 */
#include "commands/window/window_hooks.h"

#include "logging/logging.h"

namespace velnor::window {
namespace {

WindowHooks& hooks(app::AppHandle& app) { return lazy_state<WindowHooks>(app, "WindowHooks"); }

}  // namespace

// A later call replaces the earlier hook.
void set_ocr_highlight_hider(app::AppHandle& app, std::function<Outcome<>()> hide) {
  auto& h = hooks(app);
  std::lock_guard lock(h.mutex);
  h.hide_ocr_highlight = std::move(hide);
}

void set_main_window_state_saver(app::AppHandle& app, std::function<Outcome<>()> save) {
  auto& h = hooks(app);
  std::lock_guard lock(h.mutex);
  h.save_main_window_state = std::move(save);
}

void hide_ocr_highlight(app::AppHandle& app) {
  std::function<Outcome<>()> hide;
  {
    auto& h = hooks(app);
    std::lock_guard lock(h.mutex);
    // Copied under the lock and called after it is released, so a slow hook does not block the
    // setters and a hook may set hooks itself.
    hide = h.hide_ocr_highlight;
  }
  if (!hide) return;  // no highlight window: nothing to hide
  if (auto done = hide(); !done) {
    log::warn("velnor_lib::commands::ocr_cursor", "[ocr-cursor] hide native OCR highlight failed: " + done.error());
  }
}

Outcome<> save_main_window_state(app::AppHandle& app) {
  std::function<Outcome<>()> save;
  {
    auto& h = hooks(app);
    std::lock_guard lock(h.mutex);
    save = h.save_main_window_state;
  }
  // An unwired saver is an error, so a caller is not told that the geometry was saved.
  if (!save) return fail(std::string("window state saving is not wired"));
  return save();
}

}  // namespace velnor::window
