/*
 * Finds or creates windows by label and brings them to the front. The work is sent to the UI
 * thread through on_ui, which blocks the caller until the answer comes or the wait runs out.
 * Creation checks for the label before and after the attempt, so a caller that loses a race still
 * gets the existing window. Showing runs in a fixed order: existence, restore, show, frame repair,
 * focus. Each step but the first check and the repair goes through retry_window_op, with the
 * pauses on the calling thread.
 */
#include "commands/window/window_factory.h"

#include <thread>

#include "commands/window/window_compat.h"
#include "commands/window/window_lookup.h"
#include "commands/window/window_visibility.h"
#include "logging/logging.h"
#include "paths/storage_layout.h"

namespace velnor::window {
namespace {

// The timeout text in on_ui spells this value out as 10000ms, so the two must change together.
constexpr std::chrono::seconds kUiWait{10};

// Runs a window call on the UI thread (inline when already there) and waits for it.
template <class F>
auto on_ui(app::AppHandle& app, F fn) -> decltype(fn()) {
  // An empty answer means the wait ran out. It becomes a failure, so `fn` has to return a type
  // that fail() converts to. The timeout text lacks kHandleNotAvailable, so retry_window_op gives
  // up on it after one attempt.
  auto r = app.ui().run_sync(std::move(fn), kUiWait);
  if (!r) return fail(std::string("the UI thread did not answer within 10000ms"));
  return std::move(*r);
}

// The casts drop any fraction of a size: a width of 900.7 becomes 900.
platform::WindowSpec to_platform_spec(const WindowCreateSpec& s, const std::string& data_dir) {
  platform::WindowSpec p;
  p.url = s.url;
  p.title = s.title;
  p.width = static_cast<int32_t>(s.width);
  p.height = static_cast<int32_t>(s.height);
  p.min_width = static_cast<int32_t>(s.min_width);
  p.min_height = static_cast<int32_t>(s.min_height);
  p.decorations = s.decorations;
  p.transparent = s.transparent;
  p.always_on_top = s.always_on_top;
  p.resizable = s.resizable;
  p.visible = s.visible;
  p.shadow = s.shadow;
  p.data_dir = data_dir;
  return p;
}

// The reuse steps: a frameless window gets its frame style repaired.
Outcome<> reuse_window(app::AppHandle& app, const WindowCreateSpec& spec) {
  // A window with system decorations needs no repair.
  if (spec.decorations) return ok_status();
  const std::string& label = spec.label;
  auto handle = app.platform().windows->native_handle(label);
  if (handle) {
    fix_window_frame_style(app, label);
  } else {
    log::warn(kLifecycleLogTarget, "[window-lifecycle] " + label + " hwnd unavailable: " + handle.error());
  }
  return ok_status();
}

Result<GetOrCreateResult> get_or_create_on_ui(app::AppHandle& app, const WindowCreateSpec& spec) {
  auto& windows = *app.platform().windows;
  if (windows.exists(spec.label)) {
    (void)reuse_window(app, spec);
    // `created` stays false for a reused window, and apart from the label and the decorations flag
    // nothing in `spec` is applied to it.
    return GetOrCreateResult{spec.label, false};
  }
  auto data_dir = storage::webview_data_dir(spec.label);
  if (!data_dir) return fail(data_dir.error());
  auto created = windows.create(spec.label, to_platform_spec(spec, data_dir->string()));
  if (created) {
    // Only a new frameless window gets this step; a reused one goes through reuse_window instead.
    if (!spec.decorations) apply_window_compat_on_create(app, spec.label);
    return GetOrCreateResult{spec.label, true};
  }
  // The failed create is forgiven if the label exists by now; its error is reported only when
  // there is still no window.
  if (windows.exists(spec.label)) {  // made meanwhile by another caller
    (void)reuse_window(app, spec);
    return GetOrCreateResult{spec.label, false};
  }
  return fail("create " + spec.label + " window: " + created.error());
}

// Builds the error text of a step: "check" for "ocr" gives "check ocr minimized state: ...", while
// "restore" gives "restore ocr window: ...".
std::string prefixed(const std::string& what, const std::string& label, const std::string& error) {
  return what + " " + label + " " + (what == "check" ? "minimized state: " : "window: ") + error;
}

}  // namespace

const WindowCreateSpec& ocr_window_spec() {
  // The values are matched to the fields by position, the last six being decorations, transparent,
  // always_on_top, resizable, visible and shadow. A field inserted into the middle of
  // WindowCreateSpec would shift them.
  static const WindowCreateSpec spec{"ocr", "/ocr", "Velnor", 900, 600, 600, 400, false, true, false, true, false, true};
  return spec;
}

Result<GetOrCreateResult> get_or_create_window(app::AppHandle& app, const WindowCreateSpec& spec) {
  return on_ui(app, [&app, &spec] { return get_or_create_on_ui(app, spec); });
}

Outcome<> show_and_focus_window(app::AppHandle& app, const std::string& label, bool require_focus,
                                std::optional<NativeShow> native_show, const std::function<void(int)>& wait) {
  // Without a `wait` from the caller, the pause sleeps on the calling thread.
  std::function<void(int)> pause =
      wait ? wait : [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  auto& windows = *app.platform().windows;
  // Wraps an operation so that each attempt is a separate trip to the UI thread. The pauses
  // between attempts then leave that thread free to go on working, at most 9 x 25 = 225 ms of them
  // per step.
  auto ui_op = [&app](std::function<Outcome<>()> op) -> std::function<Outcome<>()> {
    return [&app, op] { return on_ui(app, op); };
  };
  if (!on_ui(app, [&] { return windows.exists(label) ? Result<bool>(true) : Result<bool>(fail(window_not_found(label))); })) {
    return fail(window_not_found(label));
  }
  auto minimized = retry_window_op<bool>(
      [&] {
        return on_ui(app, [&]() -> Result<bool> {
          auto s = windows.state(label);
          if (!s) return fail(window_not_found(label));
          return s->minimized;
        });
      },
      pause);
  if (!minimized) return fail(prefixed("check", label, minimized.error()));
  // A window that is not minimised skips the restore.
  if (*minimized) {
    auto restored = retry_window_op<Unit>(ui_op([&] { return windows.unminimize(label); }), pause);
    if (!restored) return fail(prefixed("restore", label, restored.error()));
  }
  if (native_show) {
    auto shown = retry_window_op<Unit>(ui_op([&]() -> Outcome<> {
                                         // An absent `topmost` is passed on as it is; this show
                                         // does not activate, which is left to the focus step
                                         // below.
                                         auto r = show_window_no_activate(app, label, native_show->topmost, std::nullopt);
                                         if (!r) return fail(r.error());
                                         return ok_status();
                                       }),
                                       pause);
    if (!shown) return fail(shown.error());
  } else {
    auto shown = retry_window_op<Unit>(ui_op([&] { return windows.show(label, false); }), pause);
    if (!shown) return fail(prefixed("show", label, shown.error()));
  }
  // The repair comes after the show and is tried once. A missing handle is only logged, so the
  // focus step still runs.
  auto handled = on_ui(app, [&]() -> Outcome<> {
    auto handle = windows.native_handle(label);
    if (!handle) return fail(handle.error());
    fix_window_frame_style(app, label);
    return ok_status();
  });
  if (!handled) log::warn(kLifecycleLogTarget, "[window-lifecycle] " + label + " hwnd unavailable: " + handled.error());
  Outcome<> focused = native_show
                          ? retry_window_op<Unit>(ui_op([&] { return activate_window(app, label); }), pause)
                          : retry_window_op<Unit>(ui_op([&] { return windows.focus(label); }), pause);
  // Only the plain focus gets the prefix; an error from activate_window is passed on in its own
  // words.
  if (!focused && !native_show) focused = fail(prefixed("focus", label, focused.error()));
  if (focused || require_focus) return focused;
  log::warn(kLifecycleLogTarget, "[window-lifecycle] failed to focus " + label + " window: " + focused.error());
  return ok_status();
}

}  // namespace velnor::window
