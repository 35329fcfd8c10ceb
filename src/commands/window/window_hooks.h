// What the window code needs from its neighbours, wired once by setup: hiding
// the OCR word highlight and saving the main window's geometry. Until a hook
// is wired its call does nothing (the highlight) or fails (the geometry).
#pragma once

#include <functional>
#include <mutex>

#include "app/app_handle.h"
#include "support/result.h"

namespace velnor::window {

struct WindowHooks {
  std::mutex mutex;
  std::function<Outcome<>()> hide_ocr_highlight;
  std::function<Outcome<>()> save_main_window_state;
};

// The per-application state of type T, registered on first use.
template <class T>
T& lazy_state(app::AppHandle& app, const char* name) {
  if (auto s = app.state_handle<T>()) return *s;
  app.states().manage(std::make_shared<T>(), name);  // a concurrent first use keeps the winner
  return *app.state_handle<T>();
}

// Setup wires the OCR subsystem's highlight hider here.
void set_ocr_highlight_hider(app::AppHandle& app, std::function<Outcome<>()> hide);
// Setup wires the geometry file's save of the main window here.
void set_main_window_state_saver(app::AppHandle& app, std::function<Outcome<>()> save);

// Hides the OCR word highlight; a failure is logged, never returned.
void hide_ocr_highlight(app::AppHandle& app);
// Saves the main window's geometry; fails when no saver is wired.
Outcome<> save_main_window_state(app::AppHandle& app);

}  // namespace velnor::window
