/*
 * Keeps a registry of windows by label and one event listener that serves all of them. Installing
 * a window registers it and applies its minimum size at the current scale. Later events are looked
 * up by label and passed to the compatibility hook; then a scale change sets the minimum size
 * again and a close request becomes a hide. set_wndproc_app_handle has to run before closes can
 * write lifecycle records.
 */
#include "commands/window/window_procedure.h"

#include "support/rounding.h"
#include "commands/window/window_compat.h"
#include "commands/window/window_hooks.h"
#include "commands/window/window_lifecycle.h"
#include "commands/window/window_lookup.h"
#include "logging/logging.h"

namespace velnor::window {
namespace {

constexpr std::string_view kTarget = log::kRootTarget;

SubclassedWindows& registry(app::AppHandle& app) {
  return lazy_state<SubclassedWindows>(app, "SubclassedWindows");
}

// Returns a copy so that the lock is free before the event is handled. The mutex is not recursive,
// so a handler that came back to the registry on the same thread with the lock held would
// deadlock.
std::optional<SubclassedWindow> registered(app::AppHandle& app, const std::string& label) {
  auto& r = registry(app);
  std::lock_guard lock(r.mutex);
  auto it = r.windows.find(label);
  if (it == r.windows.end()) return std::nullopt;
  return it->second;
}

void apply_min_size(app::AppHandle& app, const SubclassedWindow& w, double scale) {
  if (!w.min_size) return;
  auto [width, height] = scaled_min_size(*w.min_size, scale);
  (void)app.platform().windows->set_min_size(w.label, width, height);
}

// Does not check that the window exists and ignores a refused hide. An unset flag skips just the
// lifecycle record here, whereas the framework path gives up without hiding.
void close_with_raw_hide(app::AppHandle& app, const SubclassedWindow& w, bool app_handle_set) {
  log::debug(kTarget, "[wndproc:" + w.label + "] WM_CLOSE intercepted \u2192 raw SW_HIDE");
  if (app_handle_set) record_window_lifecycle(app, w.label, WindowLifecycleIntent::Hide);
  if (w.label == "translation" || w.label == "capsule") hide_ocr_highlight(app);
  (void)app.platform().windows->hide(w.label);
}

void close_with_framework_hide(app::AppHandle& app, const SubclassedWindow& w, bool app_handle_set) {
  log::debug(kTarget, "[wndproc:" + w.label + "] WM_CLOSE intercepted \u2192 window.hide()");
  if (!app_handle_set) {
    log::error(kTarget, "[wndproc:" + w.label + "] APP_HANDLE not initialized");
    return;
  }
  // Written before the existence check, so a window that has already gone still ends with a hide
  // as its last record.
  record_window_lifecycle(app, w.label, WindowLifecycleIntent::Hide);
  auto& windows = *app.platform().windows;
  if (!windows.exists(w.label)) {
    log::error(kTarget, "[wndproc:" + w.label + "] window not found in app handle");
    return;
  }
  if (auto hidden = windows.hide(w.label); !hidden) {
    log::error(kTarget, "[wndproc:" + w.label + "] hide() failed: " + hidden.error());
  }
}

void on_close_requested(app::AppHandle& app, const SubclassedWindow& w) {
  bool app_handle_set = registry(app).app_handle_set.load();
  if (w.label == "main" && app_handle_set) {
    // Saved before either hide path runs. A failed save is only logged and does not keep the
    // window open.
    if (auto saved = save_main_window_state(app); !saved) {
      log::warn(kTarget, "[window-state] save before close-to-hide failed: " + saved.error());
    }
  }
  if (w.raw_hide) {
    close_with_raw_hide(app, w, app_handle_set);
  } else {
    close_with_framework_hide(app, w, app_handle_set);
  }
}

void on_subclassed_window_event(app::AppHandle& app, const platform::WindowEvent& event) {
  auto w = registered(app, event.label);
  // Events for labels that were never installed end here, before the hook sees them.
  if (!w) return;
  compat_window_hook(app, event);
  switch (event.kind) {
    case platform::WindowEventKind::ScaleChanged:
      // Takes the scale from the event itself instead of looking up the window's monitor again.
      apply_min_size(app, *w, event.scale);
      break;
    case platform::WindowEventKind::CloseRequested:
      on_close_requested(app, *w);
      break;
    default:
      break;
  }
}

std::string describe_min_size(const std::optional<std::pair<uint32_t, uint32_t>>& min_size) {
  if (!min_size) return "None";
  return "Some((" + std::to_string(min_size->first) + ", " + std::to_string(min_size->second) + "))";
}

}  // namespace

// For example, 800 x 500 at scale 1.25 gives 1000 x 625, and a width of 301 at 1.5 is 451.5, cut
// to 451.
std::pair<int32_t, int32_t> scaled_min_size(std::pair<uint32_t, uint32_t> logical, double scale) {
  return {truncate_to_i32(logical.first * scale), truncate_to_i32(logical.second * scale)};
}

void set_wndproc_app_handle(app::AppHandle& app) { registry(app).app_handle_set.store(true); }

void install_window_subclass(app::AppHandle& app, const std::string& label,
                             std::optional<std::pair<uint32_t, uint32_t>> min_size, bool raw_hide) {
  // Checked before anything is registered, so a failed install leaves no entry behind and can be
  // tried again.
  if (auto handle = app.platform().windows->native_handle(label); !handle) {
    log::error(kTarget, "[install_close_to_hide:" + label + "] hwnd() failed: " + handle.error());
    return;
  }
  auto& r = registry(app);
  SubclassedWindow w{label, min_size, raw_hide};
  bool add_listener = false;
  {
    // The duplicate check, the insert and the claim on the listener share one lock, so two
    // installs at once cannot register a label twice or add two listeners.
    std::lock_guard lock(r.mutex);
    if (r.windows.count(label)) {
      log::warn(kTarget, "[install_close_to_hide:" + label + "] already installed, skipping");
      return;
    }
    r.windows.emplace(label, w);
    add_listener = !r.listener_installed;
    r.listener_installed = true;
  }
  // Done outside the lock because the listener takes the same mutex when an event arrives. It
  // holds `app` by reference, so `app` must outlive it.
  if (add_listener) {
    app.platform().windows->add_event_listener(
        [&app](const platform::WindowEvent& event) { on_subclassed_window_event(app, event); });
  }
  // Scale events report only later changes, so the first minimum has to be set here.
  apply_min_size(app, w, window_scale(app, label));
  // A click into the light window leaves the focus where it is.
  if (label == "capsule") (void)app.platform().windows->set_focusable(label, false);
  log::debug(kTarget, "[install_close_to_hide:" + label + "] installed (min_size=" + describe_min_size(min_size) +
                          ", raw_win32_hide=" + (raw_hide ? "true" : "false") + ")");
}

void install_core_window_procedures(app::AppHandle& app) {
  struct Core {
    const char* label;
    std::optional<std::pair<uint32_t, uint32_t>> min_size;
    bool raw_hide;
  };
  const Core cores[] = {{"main", std::pair(800u, 500u), false},
                        {"translation", std::pair(300u, 400u), true},
                        {"capsule", std::nullopt, true}};
  // A window skipped here is not picked up later by itself. Calling this again installs it then,
  // while those already registered are refused with a warning.
  for (const auto& core : cores) {
    if (!app.platform().windows->exists(core.label)) continue;
    install_window_subclass(app, core.label, core.min_size, core.raw_hide);
  }
}

}  // namespace velnor::window
