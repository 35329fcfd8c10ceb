/*
 * Runs the OCR window through creation, placement, display, hiding and destruction. Delayed work
 * is voided by version counters: a task remembers the number it was started with and does nothing
 * if the counter has moved on when it fires. A blur leads to a delayed hide, the hide starts the
 * idle countdown, and the countdown ends in destruction; gaining focus or ensuring the window
 * breaks that chain. Around a screen capture, a shared placement state carries the captured region
 * to the next show, or the fact that the window was hidden and must come back. ensure_ocr_window
 * has to run before show_ocr_window, which does nothing without a window.
 */
#include "commands/ocr/ocr_window.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <utility>

#include "commands/ocr/ocr_placement.h"
#include "commands/ocr/ocr_states.h"
#include "commands/screenshot/screenshot_states.h"
#include "commands/window/window_factory.h"
#include "commands/window/window_visibility.h"
#include "diagnostics/process_memory.h"
#include "logging/logging.h"

namespace velnor::ocr {
namespace {

constexpr std::string_view kTarget = kOcrWindowLogTarget;

std::string mib(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

std::string mib(const std::optional<uint64_t>& bytes) { return bytes ? mib(*bytes) : std::string("n/a"); }

// Runs fn through the UI loop and waits up to ten seconds. Failure here means only that no answer
// came; when T is itself an Outcome, callers must check both layers, as in `!placed || !*placed`.
template <class T>
Result<T> on_ui(app::AppHandle& app, std::function<T()> fn) {
  auto r = app.ui().run_sync(std::move(fn), std::chrono::seconds(10));
  if (!r) return fail(std::string("the window event loop did not answer"));
  return std::move(*r);
}

// The focus handler is registered once per process, with the first window.
void install_focus_handler(app::AppHandle& app) {
  auto& installed = app.state<OcrWindowHandlerState>();
  // exchange reads and sets the flag in one step, so two simultaneous calls cannot both register.
  // The listener matches on the label, so it also serves a window created again after an idle
  // destroy.
  if (installed.installed.exchange(true)) return;
  app.platform().windows->add_event_listener([&app](const platform::WindowEvent& event) {
    if (event.label != kOcrWindowLabel) return;
    if (event.kind == platform::WindowEventKind::Focused) on_ocr_focus_changed(app, true);
    if (event.kind == platform::WindowEventKind::Blurred) on_ocr_focus_changed(app, false);
  });
}

// Runs `fn` on the UI thread after `delay_ms`, while the application lives.
void after(app::AppHandle& app, int64_t delay_ms, std::function<void()> fn, uint64_t* timer_id = nullptr) {
  // The weak handle serves as a sign of life for the application's states, whatever the task does
  // with them. It is checked when the timer fires and again on the UI thread, where the lock keeps
  // the state alive while fn runs.
  std::weak_ptr<OcrBlurVersion> alive = app.state_handle<OcrBlurVersion>();
  uint64_t id = app.platform().clock->call_after(delay_ms, [&app, alive, fn = std::move(fn)] {
    if (alive.expired()) return;
    app.ui().post([alive, fn] {
      if (auto held = alive.lock()) fn();
    });
  });
  if (timer_id) *timer_id = id;
}

// Moves the hidden window beside the remembered capture region, once.
void place_beside_capture(app::AppHandle& app) {
  std::optional<platform::Rect> region;
  {
    auto& placement = app.state<OcrPlacementState>();
    std::lock_guard lock(placement.mutex);
    // Taking the region out here means it is used at most once, even if placing fails, so an old
    // capture cannot move a later show. The lock ends before the wait for the UI thread.
    region = std::exchange(placement.region, std::nullopt);
  }
  if (!region) return;
  auto placed = on_ui<Outcome<>>(app, [&app, &region]() -> Outcome<> {
    auto& windows = *app.platform().windows;
    auto state = windows.state(kOcrWindowLabel);
    if (!state || state->visible) return ok_status();  // a shown window stays where the user has it
    auto monitor = monitor_of_region(app.platform().screen->monitors(), *region);
    if (!monitor) return ok_status();
    // A scale of zero or less counts as 1, so neither the fallback size nor the gap collapses to
    // nothing.
    const double scale = monitor->scale > 0 ? monitor->scale : 1.0;
    int32_t width = state->frame.width, height = state->frame.height;
    // A frame without a size cannot be placed, so the size comes from the window spec, turned from
    // logical into physical pixels by the monitor's scale.
    if (width <= 0 || height <= 0) {
      const auto& spec = window::ocr_window_spec();
      width = int32_t(spec.width * scale);
      height = int32_t(spec.height * scale);
    }
    // The gap is logical too: at scale 1.5 the 12 pixels become 18.
    const auto at = place_beside_region(*region, monitor->work_area, width, height, int32_t(kRegionGap * scale));
    return windows.set_position(kOcrWindowLabel, at);
  });
  // A failure is only logged; show_ocr_window goes on and shows the window where it is.
  if (!placed || !*placed) {
    log::warn(kTarget, "[ocr] place window beside capture failed: " + (placed ? placed->error() : placed.error()));
  }
}

}  // namespace

// A newer region replaces one not yet used. Clearing the flag makes a later call of
// show_ocr_window_after_cancelled_capture do nothing.
void remember_capture_region(app::AppHandle& app, const platform::Rect& region) {
  auto& placement = app.state<OcrPlacementState>();
  std::lock_guard lock(placement.mutex);
  placement.region = region;
  placement.hidden_for_capture = false;  // the capture's result shows the window
}

bool hide_ocr_window_for_capture(app::AppHandle& app) {
  auto hidden = on_ui<bool>(app, [&app] {
    auto state = app.platform().windows->state(kOcrWindowLabel);
    if (!state || !state->visible) return false;
    auto r = window::hide_window(app, kOcrWindowLabel);
    if (!r) log::warn(kTarget, "[ocr] hide window before capture failed: " + r.error());
    return bool(r);
  });
  // False also when the UI thread did not answer or hiding failed; the flag is then left unset, so
  // a cancelled capture does not try to restore a window that this call did not hide.
  const bool was_hidden = hidden && *hidden;
  if (was_hidden) {
    auto& placement = app.state<OcrPlacementState>();
    std::lock_guard lock(placement.mutex);
    placement.hidden_for_capture = true;
  }
  return was_hidden;
}

void show_ocr_window_after_cancelled_capture(app::AppHandle& app) {
  {
    auto& placement = app.state<OcrPlacementState>();
    std::lock_guard lock(placement.mutex);
    // Reading and clearing the flag together lets one hide be undone once; a second call returns
    // here.
    if (!std::exchange(placement.hidden_for_capture, false)) return;
  }
  auto shown = on_ui<Outcome<>>(app, [&app]() -> Outcome<> {
    auto state = app.platform().windows->state(kOcrWindowLabel);
    if (!state || state->visible) return ok_status();
    // Back where it was, without taking the focus; a pinned window stays on top.
    auto r = window::show_window_no_activate(app, kOcrWindowLabel, state->always_on_top, std::nullopt);
    if (!r) return fail(r.error());
    return ok_status();
  });
  if (!shown || !*shown) {
    log::warn(kTarget, "[ocr] show window after cancelled capture failed: " + (shown ? shown->error() : shown.error()));
  }
}

Outcome<> ensure_ocr_window(app::AppHandle& app) {
  app.state<OcrIdleDestroyVersion>().value.fetch_add(1);  // a pending idle destroy becomes void
  // This query only decides whether the creation is logged. get_or_create_window makes its own
  // decision, so a missing answer costs no more than the log lines.
  auto exists = on_ui<bool>(app, [&app] { return app.platform().windows->exists(kOcrWindowLabel); });
  if (exists && !*exists) {
    log::debug(kTarget, "[ocr] creating ocr window (lazy)");
    log_memory_checkpoint("ensure_ocr_window.before_create");
  }
  auto window = window::get_or_create_window(app, window::ocr_window_spec());
  if (!window) return fail(window.error());
  // A window destroyed after idling is created anew and measured again; install_focus_handler
  // ignores the repeated call.
  if (window->created) {
    log_memory_checkpoint("ensure_ocr_window.after_create");
    delayed_memory_checkpoint(app, "ensure_ocr_window.after_create+1000ms", 1000);
    delayed_memory_checkpoint(app, "ensure_ocr_window.after_create+3000ms", 3000);
    install_focus_handler(app);
  } else {
    log_memory_checkpoint("ensure_ocr_window.reused");
  }
  return ok_status();
}

Outcome<> show_ocr_window(app::AppHandle& app) {
  auto exists = on_ui<bool>(app, [&app] { return app.platform().windows->exists(kOcrWindowLabel); });
  // No answer within the timeout is treated like a missing window and reported as success.
  if (!exists || !*exists) return ok_status();  // callers ensure the window first
  // Must come before the show, because place_beside_capture leaves a visible window alone.
  place_beside_capture(app);
  return window::show_and_focus_window(app, kOcrWindowLabel, true, window::NativeShow{false});
}

void on_ocr_focus_changed(app::AppHandle& app, bool focused) {
  auto& blur = app.state<OcrBlurVersion>().value;
  if (focused) {
    // Raising both counters voids a hide still waiting out its delay and an idle destroy still
    // counting down.
    blur.fetch_add(1);
    app.state<OcrIdleDestroyVersion>().value.fetch_add(1);
    return;
  }
  bool pinned = app.state<OcrPinned>().pinned.load();
  bool auto_hide = app.state<OcrAutoHide>().enabled.load();
  if (pinned || !auto_hide) return;
  // fetch_add returns the old value, so + 1 gives the number this blur owns. If it goes from 4 to
  // 5 and focus returns within the delay, the counter reads 6 and the task expecting 5 gives up.
  uint64_t expected = blur.fetch_add(1) + 1;
  after(app, kOcrBlurHideDelayMs,
        [&app, expected, pinned, auto_hide] { ocr_blur_auto_hide(app, expected, pinned, auto_hide); });
}

void ocr_blur_auto_hide(app::AppHandle& app, uint64_t expected, bool pinned, bool auto_hide) {
  uint64_t current = app.state<OcrBlurVersion>().value.load();
  auto& windows = *app.platform().windows;
  auto state = windows.state(kOcrWindowLabel);  // an unanswered query counts as false
  bool focused = state && state->focused;
  bool minimized = state && state->minimized;
  // The window's state is read afresh here, because focus may have come back or the window may
  // have been minimized during the delay. pinned and auto_hide are the values taken at the blur.
  if (current != expected || focused || minimized || pinned || !auto_hide) return;
  log::debug(kTarget, "[ocr] blur auto-hide \u2192 HIDING");
  // The platform's own hide: no lifecycle record.
  if (windows.native_handle(kOcrWindowLabel)) (void)windows.hide(kOcrWindowLabel);
  // The countdown starts whether or not the hide worked; ocr_idle_destroy checks visibility again
  // before it acts.
  schedule_ocr_idle_destroy(app);
}

void schedule_ocr_idle_destroy(app::AppHandle& app) {
  // Raising the counter voids an earlier countdown by itself, so a task that can no longer be
  // cancelled still does nothing.
  uint64_t expected = app.state<OcrIdleDestroyVersion>().value.fetch_add(1) + 1;
  uint64_t timer = 0;
  after(app, kOcrIdleDestroySeconds * 1000, [&app, expected] { ocr_idle_destroy(app, expected); }, &timer);
  auto& cleanup = app.state<OcrIdleCleanupState>();
  std::optional<uint64_t> older;
  {
    std::lock_guard lock(cleanup.mutex);
    // The ids are swapped under the lock and the older timer is cancelled after it is released.
    // ocr_idle_destroy does not clear the id, so the older one may belong to a timer that has
    // already fired.
    older = std::exchange(cleanup.timer_id, timer);
  }
  if (older) app.platform().clock->cancel(*older);
}

void ocr_idle_destroy(app::AppHandle& app, uint64_t expected) {
  uint64_t current = app.state<OcrIdleDestroyVersion>().value.load();
  bool pending_session = false;
  {
    // The session is only looked at under its own mutex, which is released before the window is
    // queried.
    auto& pending = app.state<screenshot::PendingScreenshotState>();
    std::lock_guard lock(pending.mutex);
    pending_session = pending.session.has_value();
  }
  auto& windows = *app.platform().windows;
  auto state = windows.state(kOcrWindowLabel);
  bool visible = state && state->visible;
  bool focused = state && state->focused;
  // Returning here does not start the timer again; the next automatic hide begins a new countdown.
  if (focused || pending_session || visible || current != expected) return;
  log::info(kTarget, "[ocr] idle " + std::to_string(kOcrIdleDestroySeconds) + "s while hidden \u2192 destroying window");
  log_memory_checkpoint("idle_destroy.before_destroy");
  auto destroyed = windows.destroy(kOcrWindowLabel);
  if (!destroyed) {
    log::warn(kTarget, "[ocr] failed to destroy idle window: " + destroyed.error());
    return;
  }
  delayed_memory_checkpoint(app, "idle_destroy.after_destroy+1000ms", 1000);
  delayed_memory_checkpoint(app, "idle_destroy.after_destroy+3000ms", 3000);
}

std::string memory_checkpoint_line(const std::string& phase, const diagnostics::ProcessMemorySnapshot& s) {
  const uint64_t root_ws = s.root ? s.root->working_set_bytes : 0;
  // A snapshot without a root process prints 0.0 for both root figures, while a private size that
  // is present but unset prints "n/a".
  const std::optional<uint64_t> root_private = s.root ? s.root->private_bytes : std::optional<uint64_t>(0);
  return "[ocr-memory] phase=" + phase + " root_pid=" + std::to_string(s.root_pid) + " root_ws_mb=" + mib(root_ws) +
         " root_private_mb=" + mib(root_private) + " tree_processes=" + std::to_string(s.totals.process_count) +
         " tree_ws_mb=" + mib(s.totals.working_set_bytes) + " tree_private_mb=" + mib(s.totals.private_bytes) +
         " webview2_processes=" + std::to_string(s.webview_totals.process_count) +
         " webview2_ws_mb=" + mib(s.webview_totals.working_set_bytes) +
         " webview2_private_mb=" + mib(s.webview_totals.private_bytes);
}

void log_memory_checkpoint(const std::string& phase) {
  // Checked first so that no process snapshot is taken when the line would not be logged.
  if (!log::enabled(log::Level::Info, kTarget)) return;
  auto snapshot = diagnostics::debug_process_memory_snapshot();
  if (!snapshot.root) {
    log::warn(kTarget, "[ocr-memory] phase=" + phase + " snapshot failed: process " + std::to_string(getpid()) +
                           " could not be read");
    return;
  }
  log::info(kTarget, memory_checkpoint_line(phase, snapshot));
}

void delayed_memory_checkpoint(app::AppHandle& app, const std::string& phase, int64_t delay_ms) {
  // The snapshot reads /proc: off the UI thread.
  std::weak_ptr<OcrBlurVersion> alive = app.state_handle<OcrBlurVersion>();
  // Unlike after(), this skips the UI thread and hands the snapshot to a blocking worker. phase is
  // copied, since the caller's string may be gone by then.
  app.platform().clock->call_after(delay_ms, [&app, alive, phase] {
    if (alive.expired()) return;
    app.runtime().spawn_blocking([phase] { log_memory_checkpoint(phase); });
  });
}

}  // namespace velnor::ocr
