/*
 * Runs the start and cancel commands of the screenshot overlay. A start hides Velnor's own
 * windows, captures the monitors, stores the session and then opens the native overlay or the
 * webview one; a native start that fails or takes too long falls back to the webview with the same
 * captures. StartJob carries the state through these asynchronous steps, kept alive by the
 * callbacks that hold it, and answers the command when an overlay is up or the start has failed.
 * The user's choice arrives later as an event, not in that answer.
 */
#include "commands/screenshot/overlay_start.h"

#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <mutex>

#include "commands/ocr/native_ocr.h"
#include "commands/ocr/ocr_window.h"
#include "commands/screenshot/capture_mask.h"
#include "commands/screenshot/capture_session.h"
#include "commands/screenshot/native_overlay.h"
#include "commands/screenshot/native_overlay_result.h"
#include "commands/window/window_factory.h"
#include "hooks/capture_pointer.h"
#include "logging/logging.h"

namespace velnor::screenshot {
namespace {

using Clock = std::chrono::steady_clock;
constexpr platform::Point kParkPosition{-20000, -20000};

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Frameless, transparent, on top, not resizable, 100 x 100; shown, then parked.
window::WindowCreateSpec overlay_window_spec(const std::string& label) {
  return window::WindowCreateSpec{label, "/main-light.html?w=screenshot", "Velnor", 100, 100, 0, 0,
                                  false, true, true, false, true, false};
}

// One start, carried from step to step across the captures and the ready wait.
struct StartJob : std::enable_shared_from_this<StartJob> {
  // Held by reference, and the result callback keeps using it after the job is gone, so the handle
  // must outlive every start.
  app::AppHandle& app;
  uint64_t session_id;
  OverlayProvider requested;
  commands::ReplyChannel reply;
  Clock::time_point t0 = Clock::now();
  // Empty until the capsule has been hidden, then held until the captures are done.
  std::optional<CaptureMaskGuard> mask;
  ScreenshotSession session;  // the command's own copy
  // Set only when a native start failed; it stays empty when the webview was asked for directly.
  std::optional<std::string> fallback_reason;

  StartJob(app::AppHandle& a, uint64_t id, OverlayProvider p, commands::ReplyChannel r)
      : app(a), session_id(id), requested(p), reply(std::move(r)) {}

  // Auto counts as native, so only an explicit webview request skips the native attempt.
  bool native() const { return requested != OverlayProvider::Webview; }
  std::string effective() const { return native() ? "native" : "webview"; }

  // Every failure after the job exists leaves through here, so that windows hidden for the capture
  // come back before the caller gets the error.
  void answer_error(const std::string& text) {
    mask.reset();  // a held mask is released on every way out
    ocr::show_ocr_window_after_cancelled_capture(app);
    reply(commands::error(text));
  }

  // The three provider values can differ: after a fallback from auto, the requested one is auto,
  // the effective one native and the actual one webview.
  void answer(const std::string& actual) {
    reply(json(ScreenshotOverlayStart{provider_name(requested), effective(), actual, fallback_reason}));
  }

  void captured(std::vector<Result<MonitorCapture>> results) {
    // All monitors are checked before anything is stored, so one failed capture fails the whole
    // start and no partial session is left behind.
    for (auto& r : results) {
      if (!r) return answer_error(r.error());
    }
    // Released by an explicit call so that a failure can be reported. The mask is always set by
    // now, because it is emplaced before the captures are spawned.
    auto released = mask->release();
    mask.reset();
    if (!released) return answer_error(released.error());
    // Read again because the pointer may have moved during the captures. A failure here is
    // tolerated and a default point is used instead, unlike the read at the start of the command,
    // which ends it.
    auto cursor = read_cursor_position(app);
    session.session_id = session_id;
    for (auto& r : results) {
      session.monitors.push_back(r->record);
      session.images.push_back(r->image);
    }
    session.initial_active_index = initial_active_index(session.monitors, cursor ? *cursor : platform::Point{});
    // The stored session gets its own monitor records, while the job keeps its copy for the native
    // thread and for a later fallback.
    ScreenshotSession stored;
    stored.monitors = copy_monitor_records(session.monitors);
    stored.images = session.images;
    stored.session_id = session_id;
    stored.initial_active_index = session.initial_active_index;
    // Stored before either overlay starts, because the result handling finds the session by its
    // id.
    store_pending_session(app, std::move(stored));
    if (native()) return start_native();
    start_webview();
  }

  // The memory checkpoints read every process's memory map from /proc
  // (about 25 ms beside the web processes): on the blocking pool, beside the
  // overlay's start rather than before it.
  void memory_checkpoint(const std::string& phase) {
    app.runtime().spawn_blocking([phase] { ocr::log_memory_checkpoint(phase); });
  }

  void start_native() {
    memory_checkpoint("screenshot_overlay.native.before_start");
    const auto t1 = Clock::now();
    // The thread gets its own copy of the records, since the job still needs them if the native
    // start fails.
    NativeOverlayRun run;
    run.session.monitors = copy_monitor_records(session.monitors);
    run.session.images = session.images;
    run.session.session_id = session_id;
    run.session.initial_active_index = session.initial_active_index;
    run.overlays = app.platform().overlays;
    // Without input hooks the default pointer metrics stay in place.
    if (app.platform().input) run.metrics = app.platform().input->pointer_metrics();
    run.cancel = std::make_shared<OverlayCancel>();
    auto [ready_tx, ready_rx] = ReadyChannel::make();
    auto [result_tx, result_rx] = ResultChannel::make();
    // The slot holds one overlay at most, so an earlier one is told to stop and taken out before
    // this one is registered.
    signal_native_overlay_cancel("new_session");
    // The entry and the thread share one cancel object, so a signal sent through the slot reaches
    // this run.
    auto registered = register_native_overlay({run.cancel, session_id});
    if (!registered) return native_failed(registered.error());
    // Whichever comes first settles the wait: the thread's answer or the time limit.
    struct Gate {
      std::mutex mutex;
      bool settled = false;
      // Returns true for the first caller only. The old value of settled is false once and true
      // from then on, and the mutex keeps two threads from both seeing false.
      bool take() {
        std::lock_guard lock(mutex);
        return !std::exchange(settled, true);
      }
    };
    auto gate = std::make_shared<Gate>();
    auto timer = std::make_shared<asio::steady_timer>(app.runtime().io(),
                                                      std::chrono::milliseconds(kNativeReadyTimeoutMs));
    auto self = shared_from_this();
    auto spawned = spawn_native_overlay_thread(std::move(run), std::move(ready_tx), std::move(result_tx));
    if (!spawned) {
      gate->take();
      // No thread is running to empty the slot, so it is done here before the fallback.
      clear_native_overlay(session_id);
      return native_failed(spawned.error());
    }
    // The ready callback carries the receiver along and only listens on it once the overlay is up.
    auto result_rx_shared = std::make_shared<ResultChannel::Receiver>(std::move(result_rx));
    ready_rx.on_receive([self, gate, timer, t1, result_rx_shared](std::optional<Outcome<>> ready) {
      // An answer that comes after the time limit is dropped, because the webview fallback has
      // already been started.
      if (!gate->take()) return;
      timer->cancel();
      self->app.runtime().spawn([self, ready = std::move(ready), t1, result_rx_shared]() mutable {
        // Nothing was sent because the sender was dropped. The slot is cleared here, since the
        // thread ended without reporting.
        if (!ready) {
          clear_native_overlay(self->session_id);
          return self->native_failed("native screenshot overlay thread exited before ready");
        }
        // The thread did answer, but with the error that stopped it before its windows were shown.
        if (!*ready) return self->native_failed(ready->error());
        self->native_ready(t1, *result_rx_shared);
      });
    });
    // Capturing the timer keeps it alive while it waits.
    timer->async_wait([self, gate, timer](const std::error_code& ec) {
      // ec is set when the ready callback cancelled the timer. The gate covers the other case,
      // where the timer had already expired when the cancel came, so ec is empty although the
      // answer won.
      if (ec || !gate->take()) return;
      // The slow thread is told to stop before the webview starts, so the two overlays do not
      // compete. Naming the session leaves the overlay of a newer start alone.
      cancel_native_overlay_session(self->session_id, "ready_timeout");
      self->native_failed("native screenshot overlay ready timeout after " + std::to_string(kNativeReadyTimeoutMs) +
                          "ms");
    });
  }

  void native_ready(Clock::time_point t1, ResultChannel::Receiver& result_rx) {
    log::info(kNativeLogTarget, "[ocr-timing] native_overlay.ready session=" + std::to_string(session_id) +
                                    " total=" + std::to_string(ms_since(t1)) + "ms");
    // The callback takes the app and the id instead of the job, so the job and its images are not
    // kept alive while the user is selecting.
    app::AppHandle& a = app;
    const uint64_t id = session_id;
    // Fires whenever the user finishes, which may be long after the command was answered. A
    // channel closed without a result arrives as nullopt and is handled as a cancel.
    result_rx.on_receive([&a, id](std::optional<NativeOverlayResult> result) {
      a.runtime().spawn([&a, id, result = std::move(result)]() mutable {
        handle_native_overlay_result(a, id, std::move(result));
      });
    });
    memory_checkpoint("screenshot_overlay.native.after_ready");
    log::info(kLogTarget, "[ocr-timing] start_screenshot_overlay total=" + std::to_string(ms_since(t0)) +
                              "ms monitors=" + std::to_string(session.monitors.size()) + " active=" +
                              std::to_string(session.initial_active_index) + " provider_requested=" +
                              provider_name(requested) + " provider_effective=native provider_actual=native");
    // Answered as soon as the windows are shown; the selection is not waited for.
    answer("native");
  }

  // Not an error for the caller: the reason is kept for the answer and the webview takes over with
  // the captures already made.
  void native_failed(const std::string& text) {
    fallback_reason = "native start failed: " + text;
    log::warn(kLogTarget, "[ocr-timing] native screenshot overlay start failed, falling back to webview: " + text);
    start_webview();
  }

  void start_webview() {
    const size_t n = session.monitors.size();
    // Checked before any window is created. The session is already stored at this point, so it is
    // cleared before the error is returned.
    if (n > size_t(kMaxOverlayWindows)) {
      auto cleared = clear_pending_session(app, session_id);
      if (!cleared) return answer_error(cleared.error());
      return answer_error("WebView screenshot fallback supports up to " + std::to_string(kMaxOverlayWindows) +
                          " monitors, got " + std::to_string(n));
    }
    auto t = Clock::now();
    size_t created = 0;
    // One window per monitor, labelled by index. Those that already exist are reused, and only new
    // ones are counted for the log.
    for (size_t i = 0; i < n; ++i) {
      auto made = ensure_overlay_window(app, overlay_label(i));
      if (!made) return answer_error(made.error());
      if (*made) ++created;
    }
    log::info(kLogTarget, "[ocr-timing] ensure_overlay_window phase=" + std::to_string(ms_since(t)) +
                              "ms monitors=" + std::to_string(n) + " new=" + std::to_string(created));
    t = Clock::now();
    // A second loop, so that no page is told to reload until all the windows exist.
    for (size_t i = 0; i < n; ++i) {
      const std::string label = overlay_label(i);
      auto emitted = app.emit_to(label, kEventOverlayReload, json(nullptr));
      if (!emitted) return answer_error("emit reload to " + label + ": " + emitted.error());
    }
    hooks::hold_pointer_for_capture(session_id);  // until the pages clear the session
    log::info(kLogTarget, "[ocr-timing] emit reload phase=" + std::to_string(ms_since(t)) +
                              "ms windows=" + std::to_string(n));
    log::info(kLogTarget, "[ocr-timing] start_screenshot_overlay total=" + std::to_string(ms_since(t0)) +
                              "ms monitors=" + std::to_string(n) + " active=" +
                              std::to_string(session.initial_active_index) + " provider_requested=" +
                              provider_name(requested) + " provider_effective=" + effective() +
                              " provider_actual=webview fallback_reason=" + fallback_reason.value_or("none"));
    answer("webview");
  }
};

}  // namespace

// A missing provider means auto. The match is exact, so "Native" with a capital is refused.
Result<OverlayProvider> parse_overlay_provider(const std::optional<std::string>& text) {
  if (!text || *text == "auto") return OverlayProvider::Auto;
  if (*text == "webview") return OverlayProvider::Webview;
  if (*text == "native") return OverlayProvider::Native;
  return fail("provider must be one of: auto, webview, native (got " + *text + ")");
}

std::string provider_name(OverlayProvider p) {
  switch (p) {
    case OverlayProvider::Auto:
      return "auto";
    case OverlayProvider::Webview:
      return "webview";
    case OverlayProvider::Native:
      return "native";
  }
  // Reached only for a value outside the enum, since every enumerator returns above.
  return "auto";
}

void to_json(json& out, const ScreenshotOverlayStart& s) {
  out = json{{"requestedProvider", s.requested_provider},
             {"effectiveProvider", s.effective_provider},
             {"actualProvider", s.actual_provider},
             {"fallbackReason", s.fallback_reason ? json(*s.fallback_reason) : json(nullptr)}};
}

// Gives true when the window was created by this call and false when it already existed; either
// way it ends up parked and hidden.
Result<bool> ensure_overlay_window(app::AppHandle& app, const std::string& label) {
  const auto t = Clock::now();
  // This check only decides whether the creation is logged; the returned value comes from
  // get_or_create_window.
  auto existed = on_ui(app, [&app, &label]() -> Result<bool> { return app.platform().windows->exists(label); });
  if (!existed) return fail("create overlay window " + label + ": " + existed.error());
  if (!*existed) log::info(kLogTarget, "[ocr-timing] creating overlay window " + label);
  const auto spec = overlay_window_spec(label);
  auto made = window::get_or_create_window(app, spec);
  if (!made) return fail("create overlay window " + label + ": " + made.error());
  if (made->created) {
    log::info(kLogTarget, "[ocr-timing] overlay window " + label + " created in " + std::to_string(ms_since(t)) + "ms");
  }
  // Window managers clamp moves off the screen: a parked window is moved and hidden.
  auto parked = on_ui(app, [&app, &label] { return app.platform().windows->set_position(label, kParkPosition); });
  if (!parked) return fail("park window " + label + ": " + parked.error());
  auto hidden = on_ui(app, [&app, &label] { return app.platform().windows->hide(label); });
  // A failed hide is only logged, while a failed move ends the call with an error.
  if (!hidden) log::warn(kLogTarget, "[overlay] failed to hide window " + label + ": " + hidden.error());
  return made->created;
}

void start_screenshot_overlay(app::AppHandle& app, uint64_t session_id, const std::optional<std::string>& provider,
                              commands::ReplyChannel reply) {
  auto parsed = parse_overlay_provider(provider);
  // Replies directly, because nothing has been hidden yet and no job exists.
  if (!parsed) return reply(commands::error(parsed.error()));
  // The reply channel moves into the job, so from here on the command can be answered only through
  // it.
  auto job = std::make_shared<StartJob>(app, session_id, *parsed, std::move(reply));
  // The engine is made while the user marks the region, not held from start-up.
  ocr::warm_auto_engine(app.state<ocr::OcrEngineState>());
  stop_overlay_idle_cleanup(app);
  // This position is used for the log line only; the active monitor is chosen from a fresh read
  // after the captures.
  auto cursor = read_cursor_position(app);
  if (!cursor) return job->answer_error(cursor.error());
  log::info(kLogTarget, "[ocr-timing] start_screenshot_overlay session=" + std::to_string(session_id) +
                            " provider_requested=" + provider_name(*parsed) + " provider_effective=" +
                            job->effective() + " cursor=(" + std::to_string(cursor->x) + ", " +
                            std::to_string(cursor->y) + ")");
  // A shown OCR window would be frozen into the capture, over the text to read.
  if (ocr::hide_ocr_window_for_capture(app)) log::debug(kLogTarget, "[overlay] hid the ocr window before capture");
  auto mask = hide_capsule_for_capture(app);
  if (!mask) return job->answer_error(mask.error());
  // Moved into the job because the captures outlast this function; a local guard would be released
  // on return.
  job->mask.emplace(std::move(*mask));
  auto monitors = app.platform().screen->monitors();
  // The mask is already held here, and answer_error releases it.
  if (monitors.empty()) return job->answer_error("no monitors found");
  // Skipped for a webview start, which has no use for the buffers.
  if (job->native() && app.platform().overlays) {
    // The native overlay's buffers are readied while the monitors are grabbed
    // (at the first capture and after a layout change; kept otherwise).
    std::vector<platform::Rect> rects;
    for (const auto& m : monitors) rects.push_back(m.bounds);
    // The rectangles are captured by copy, since this function may return before the pool runs the
    // task.
    app.runtime().spawn_blocking([&app, rects] { app.platform().overlays->prepare(rects); });
  }
  // The callback holds the job, which keeps it alive until the captures report.
  spawn_monitor_captures(app, monitors, [job](std::vector<Result<MonitorCapture>> results) {
    // Window calls follow: off the blocking pool.
    job->app.runtime().spawn([job, results = std::move(results)]() mutable { job->captured(std::move(results)); });
  });
}

// Stops whichever overlay is open. The native one is signalled through its slot, then a pending
// session is cleared and announced as cancelled, and last the webview windows are closed. With
// nothing open it does no harm and returns ok.
Outcome<> cancel_screenshot_overlay(app::AppHandle& app) {
  signal_native_overlay_cancel("cancel_command");
  std::optional<uint64_t> pending;
  {
    // Only the id is copied under the lock, which is released before the session is cleared and
    // the event sent.
    auto& state = app.state<PendingScreenshotState>();
    std::lock_guard lock(state.mutex);
    if (state.session) pending = state.session->session_id;
  }
  if (pending) {
    auto cleared = clear_pending_session(app, *pending);
    if (!cleared) return fail(cleared.error());
    auto emitted = app.emit(kEventCaptureCancel, json(CaptureCancelPayload{*pending, std::nullopt}));
    if (!emitted) return fail("emit capture cancel: " + emitted.error());
  }
  std::vector<std::string> failures;
  // Goes through every possible label instead of the session's monitors, so windows left from an
  // earlier start are closed too.
  for (int i = 0; i < kMaxOverlayWindows; ++i) {
    const std::string label = overlay_label(size_t(i));
    auto closed = on_ui(app, [&app, &label]() -> Outcome<> {
      // A window that does not exist counts as closed. The check and the close run in one UI call,
      // so no other UI work comes between them.
      if (!app.platform().windows->exists(label)) return ok_status();
      return app.platform().windows->request_close(label);
    });
    if (!closed) {
      log::warn(kLogTarget, "[overlay] failed to close " + label + " during explicit cancel: " + closed.error());
      // One failure does not stop the loop; the remaining windows are still asked to close.
      failures.push_back(label + ": " + closed.error());
    }
  }
  if (!failures.empty()) {
    std::string joined;
    // Joined with a separator only between entries, as in "first: error; second: error".
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return fail("failed to close screenshot overlay windows: " + joined);
  }
  return ok_status();
}

}  // namespace velnor::screenshot
