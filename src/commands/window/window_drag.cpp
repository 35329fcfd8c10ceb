/*
 * Moves a window along with the pointer while the primary button is held, and separately measures
 * how closely a window follows the pointer. The start functions check what is needed on the
 * caller's thread and then hand a polling loop to a background thread. The drag loop stores each
 * target in a shared DragMoveState and posts the move to the UI thread; after the loop, a last
 * target not yet applied is flushed. A drag holds the process's movement claim, which each way out
 * must give back. Both loops end on button release or a watchdog and log one summary line.
 */
#include "commands/window/window_drag.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "commands/window/window_hooks.h"
#include "commands/window/window_lookup.h"
#include "logging/logging.h"
#include "logging/thread_guard.h"

namespace velnor::window {
namespace {

using Clock = std::chrono::steady_clock;

std::string tag(const std::string& label) { return "[" + label + "] "; }

// Average for the log lines: a sum of 10 over 4 samples prints 2.50. No samples print 0.00 instead
// of dividing by zero.
std::string two_decimals(uint64_t sum, uint64_t count) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", count == 0 ? 0.0 : double(sum) / double(count));
  return buf;
}

std::string hex_handle(uint64_t handle) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(handle));
  return buf;
}

// Keeps the low 32 bits, so a coordinate outside the range wraps around: 2147483648 becomes
// -2147483648. Callers do the arithmetic in 64 bits first, which avoids signed overflow.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Treating a failed read as a release ends both polling loops at once, instead of letting a window
// stick to the pointer until the watchdog fires.
bool button_down(platform::Pointer& pointer) {
  auto down = pointer.primary_button_down();
  return down && *down;  // a button that cannot be read counts as released
}

// Counts a gap into (count, sum, max, over 16, over 33, over 50).
void count_gap(uint64_t gap, uint64_t& count, uint64_t& sum, uint64_t& max, uint64_t& o16, uint64_t& o33,
               uint64_t& o50) {
  ++count;
  sum += gap;
  max = std::max(max, gap);
  // The limits are strict and overlap: a gap of 40 raises the counters over 16 and over 33 but not
  // over 50, and a gap of exactly 16 raises none.
  if (gap > 16) ++o16;
  if (gap > 33) ++o33;
  if (gap > 50) ++o50;
}

// Copies the counters after the loop. Each is loaded on its own, so a move job that is just
// finishing may show in one and not yet in another. The elapsed time is left for the caller to
// fill in.
DragSummary summarise(const std::string& label, const std::string& reason, uint64_t ticks,
                      const DragMoveState& state, uint64_t latest_seq, platform::Point delta) {
  DragSummary s;
  s.label = label;
  s.reason = reason;
  s.ticks = ticks;
  s.moves_enqueued = state.moves_enqueued.load();
  s.moves_applied = state.moves_applied.load();
  s.queue_delay_samples = state.queue_delay_samples.load();
  s.queue_delay_total_ms = state.queue_delay_total_ms.load();
  s.queue_delay_max_ms = state.queue_delay_max_ms.load();
  s.slow_moves_16ms = state.slow_moves_16ms.load();
  s.latest_seq = latest_seq;
  s.applied_seq = state.applied_seq.load();
  s.setpos_failed = state.setpos_failed.load();
  s.queue_failed = state.queue_failed.load();
  s.delta = delta;
  return s;
}

// Puts the window on the last target when no job has applied it yet.
void flush_final_move(const DragIo& io, DragMoveState& state, uint64_t seq, platform::Point target) {
  // Compares sequence numbers, not positions: with the last target at 12, an applied 12 means
  // nothing is left to do, while 11 means the window still lags one target behind.
  if (state.applied_seq.load() >= seq) return;
  auto moved = run_on_main_thread_with_timeout(*io.dispatch, io.window, target.x, target.y, kMainThreadTimeout);
  if (moved) {
    // Only a successful move advances the sequence and the count. After a failure the summary
    // shows applied_seq below latest_seq.
    state.applied_seq.store(seq);
    state.moves_applied.fetch_add(1);
  } else {
    log::warn(kDragLogTarget, tag(io.window.label) + "failed to flush final drag move on main thread: " + moved.error());
  }
}

}  // namespace

// Nobody joins this thread, so the body must own, or be sure to be outlived by, whatever it uses.
void start_detached_guarded_thread(const std::string& name, std::function<void()> body) {
  spawn_guarded(name, std::move(body)).detach();
}

DragThreads& drag_threads(app::AppHandle& app) { return lazy_state<DragThreads>(app, "DragThreads"); }

// One line of key=value pairs in a fixed order. The average delay is worked out here from total
// and samples: 30 ms over 4 samples prints 7.50.
std::string format_drag_summary(const DragSummary& s) {
  return tag(s.label) + "drag end reason=" + s.reason + " elapsed=" + std::to_string(s.elapsed_ms) +
         "ms ticks=" + std::to_string(s.ticks) + " moves_enqueued=" + std::to_string(s.moves_enqueued) +
         " moves_applied=" + std::to_string(s.moves_applied) +
         " queue_delay_samples=" + std::to_string(s.queue_delay_samples) +
         " queue_delay_avg_ms=" + two_decimals(s.queue_delay_total_ms, s.queue_delay_samples) +
         " queue_delay_max_ms=" + std::to_string(s.queue_delay_max_ms) +
         " slow_moves_16ms=" + std::to_string(s.slow_moves_16ms) + " latest_seq=" + std::to_string(s.latest_seq) +
         " applied_seq=" + std::to_string(s.applied_seq) + " setpos_failed=" + std::to_string(s.setpos_failed) +
         " queue_failed=" + std::to_string(s.queue_failed) + " delta=(" + std::to_string(s.delta.x) + "," +
         std::to_string(s.delta.y) + ")";
}

// Claims window movement, gathers handle and pointer, and starts the thread. Success means the
// drag was started, not that it finished; later failures appear only in the log.
Outcome<> start_window_drag(app::AppHandle& app, const std::string& label) {
  if (!try_take_window_movement()) {
    log::debug(kDragLogTarget, tag(label) + "re-entry rejected, drag already active");
    // A second request during a drag counts as success, so the page sees no error for it and the
    // running drag goes on undisturbed.
    return ok_status();
  }
  auto handle = find_window_handle(app, label);
  if (!handle) {
    // From the claim onward each early return has to release it, or later drags would be rejected
    // as re-entries.
    release_window_movement();
    return fail(handle.error());
  }
  platform::Pointer* pointer = app.platform().pointer;
  if (!pointer) {
    release_window_movement();
    return fail("window drag unavailable: the pointer cannot be read on this platform");
  }
  log::debug(kDragLogTarget, tag(label) + "drag start hwnd=" + hex_handle(*handle));
  // The thread gets its own copy of this bundle. The dispatcher is shared and kept alive by it,
  // but pointer and windows are plain pointers into the platform, which must outlive the drag.
  DragIo io{pointer, MoveTarget{app.platform().windows, label, *handle}, std::make_shared<AppUiDispatch>(app.ui())};
  try {
    drag_threads(app).start("window-drag", [io] {
      WindowMovementRelease release;  // also when the body throws
      (void)run_window_drag(io);
    });
  } catch (const std::exception& e) {
    // If the thread could not be started, its release guard was never constructed, so the claim is
    // given back here.
    release_window_movement();
    return fail(std::string("failed to spawn window-drag thread: ") + e.what());
  }
  return ok_status();
}

// Runs the whole drag on the calling thread. The cursor and frame read at the start are the fixed
// anchors for each later target; if either cannot be read, there is nothing to follow and no
// summary is returned.
std::optional<DragSummary> run_window_drag(const DragIo& io, const DragLimits& limits) {
  const std::string& label = io.window.label;
  auto t_start = Clock::now();
  auto c0 = io.pointer->position();
  if (!c0) {
    log::warn(kDragLogTarget, tag(label) + "GetCursorPos failed at start");
    return std::nullopt;
  }
  auto r0 = io.pointer->window_frame(io.window.handle);
  if (!r0) {
    log::warn(kDragLogTarget, tag(label) + "GetWindowRect failed at start");
    return std::nullopt;
  }
  // Shared ownership because a move already posted to the UI thread may run after this function
  // has returned.
  auto state = std::make_shared<DragMoveState>(platform::Point{r0->x, r0->y});
  platform::Point c = *c0;
  uint64_t ticks = 0;
  std::string reason;
  for (;;) {
    if (!button_down(*io.pointer)) {
      reason = "button-released";
      break;
    }
    // Whole seconds are compared with a strict "greater than", so the limit takes effect one
    // second later: with 10, a reading of 10,999 ms still passes and 11,000 ms stops the loop.
    if (static_cast<int64_t>(elapsed_ms(t_start) / 1000) > limits.watchdog_s) {
      reason = "watchdog-timeout";
      break;
    }
    auto pos = io.pointer->position();
    if (!pos) {
      reason = "cursor-fail";
      break;
    }
    c = *pos;
    // The target is the starting frame plus the cursor's whole travel. With the cursor going from
    // 100,100 to 130,90 and a window that began at 500,300, it is 530,290. As nothing builds on
    // the previous step, a skipped move leaves no lasting offset.
    state->write_target({wrap(int64_t(r0->x) + c.x - c0->x), wrap(int64_t(r0->y) + c.y - c0->y)});
    // The target must be stored before this call, which is given the shared state but no
    // coordinates.
    if (auto posted = post_window_move_if_idle(*io.dispatch, io.window, state); !posted) {
      log::warn(kDragLogTarget, tag(label) + "failed to queue drag move on main thread: " + posted.error());
      reason = "queue-fail";
      break;
    }
    // Counts only passes that got through the post; a pass that breaks out earlier is not a tick.
    ++ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(limits.poll_ms));
  }
  // Sequence and target are read as a pair, then used for both the flush and the summary, so the
  // two speak of the same target.
  auto [seq, target] = state->read_target();
  flush_final_move(io, *state, seq, target);
  // The delta is the cursor's travel, not the window's. After a failed cursor read it rests on the
  // last position that was read. The elapsed time is set afterwards and so includes the flush.
  DragSummary summary = summarise(label, reason, ticks, *state, seq, {wrap(int64_t(c.x) - c0->x), wrap(int64_t(c.y) - c0->y)});
  summary.elapsed_ms = elapsed_ms(t_start);
  log::debug(kDragLogTarget, format_drag_summary(summary));
  if (reason == "watchdog-timeout") {
    // Prints the limit plus one, matching the moment at which the whole-second comparison above
    // really fires.
    log::warn(kDragLogTarget, tag(label) + "drag hit hard timeout " + std::to_string(limits.watchdog_s + 1) +
                                  "s, watchdog forced exit (likely missed mouse-up)");
  }
  return summary;
}

// Formats the measurements in a fixed order. Averages are derived here, and a probe in which the
// window never moved prints "none" for the first move, which keeps it apart from a move at 0 ms.
std::string format_probe_summary(const ProbeSummary& s) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  return tag(s.label) + "drag-perf strategy=" + s.strategy + " reason=" + s.reason + " duration=" + n(s.duration_ms) +
         "ms samples=" + n(s.samples) + " sample_gap_avg_ms=" + two_decimals(s.sample_gap_sum, s.samples) +
         " sample_gap_max_ms=" + n(s.sample_gap_max) + " sample_gap_over_16ms=" + n(s.sample_gap_over_16) +
         " sample_gap_over_33ms=" + n(s.sample_gap_over_33) + " sample_gap_over_50ms=" + n(s.sample_gap_over_50) +
         " cursor_moves=" + n(s.cursor_moves) + " window_moves=" + n(s.window_moves) + " first_window_move_ms=" +
         (s.first_window_move_ms ? n(*s.first_window_move_ms) : std::string("none")) +
         " window_move_gap_avg_ms=" + two_decimals(s.window_gap_sum, s.window_gap_count) +
         " window_move_gap_max_ms=" + n(s.window_gap_max) + " window_move_gap_over_16ms=" + n(s.window_gap_over_16) +
         " window_move_gap_over_33ms=" + n(s.window_gap_over_33) +
         " window_move_gap_over_50ms=" + n(s.window_gap_over_50) +
         " cursor_move_without_window_move=" + n(s.cursor_move_without_window_move) +
         " lag_samples=" + n(s.lag_samples) + " lag_avg_px=" + two_decimals(s.lag_sum, s.lag_samples) +
         " lag_max_px=" + n(s.lag_max) + " lag_over_8px=" + n(s.lag_over_8) + " lag_over_16px=" + n(s.lag_over_16) +
         " lag_over_32px=" + n(s.lag_over_32) + " cursor_read_failures=" + n(s.cursor_read_failures) +
         " rect_read_failures=" + n(s.rect_read_failures) + " delta=(" + std::to_string(s.delta.x) + "," +
         std::to_string(s.delta.y) + ")";
}

// Only observes, so unlike start_window_drag it takes no movement claim and can run beside a drag.
// The strategy is just a name carried into the log lines, "unknown" when omitted.
Outcome<> start_drag_perf_probe(app::AppHandle& app, const std::string& label,
                                const std::optional<std::string>& strategy) {
  std::string name = strategy.value_or("unknown");
  auto handle = find_window_handle(app, label);
  if (!handle) return fail(handle.error());
  platform::Pointer* pointer = app.platform().pointer;
  if (!pointer) return fail("window drag probe unavailable: the pointer cannot be read on this platform");
  log::debug(kDragLogTarget, tag(label) + "drag-perf start strategy=" + name + " interval_ms=4");
  uint64_t h = *handle;
  try {
    drag_threads(app).start("window-drag-perf-probe",
                            [pointer, label, name, h] { (void)run_drag_perf_probe(*pointer, label, name, h); });
  } catch (const std::exception& e) {
    return fail(std::string("failed to spawn window-drag-perf-probe thread: ") + e.what());
  }
  return ok_status();
}

// Samples cursor and window frame until the button is released, without moving anything. Movement
// is judged against the previous good sample, lag against the positions at the start.
std::optional<ProbeSummary> run_drag_perf_probe(platform::Pointer& pointer, const std::string& label,
                                                const std::string& strategy, uint64_t handle,
                                                const ProbeLimits& limits) {
  auto t_start = Clock::now();
  auto c0 = pointer.position();
  if (!c0) {
    log::warn(kDragLogTarget, tag(label) + "drag-perf failed: GetCursorPos at start");
    return std::nullopt;
  }
  auto r0 = pointer.window_frame(handle);
  if (!r0) {
    log::warn(kDragLogTarget, tag(label) + "drag-perf failed: GetWindowRect at start");
    return std::nullopt;
  }
  ProbeSummary s;
  s.label = label;
  s.strategy = strategy;
  auto previous = t_start;
  std::optional<Clock::time_point> last_window_move;
  platform::Point last_cursor = *c0, last_pos{r0->x, r0->y};
  // Has to run at the end of each pass, including those cut short by a failed read; without it the
  // loop would spin. It remembers when the pass began, so the next gap covers the sleep as well as
  // the work.
  auto pause = [&](Clock::time_point now) {
    std::this_thread::sleep_for(std::chrono::milliseconds(limits.poll_ms));
    previous = now;
  };
  for (;;) {
    if (!button_down(pointer)) {
      s.reason = "button-released";
      break;
    }
    if (static_cast<int64_t>(elapsed_ms(t_start) / 1000) > limits.watchdog_s) {
      s.reason = "watchdog-timeout";
      break;
    }
    auto now = Clock::now();
    // The first gap is measured from the start of the probe, later ones from the beginning of the
    // previous pass.
    uint64_t gap = elapsed_ms(previous);
    count_gap(gap, s.samples, s.sample_gap_sum, s.sample_gap_max, s.sample_gap_over_16, s.sample_gap_over_33,
              s.sample_gap_over_50);
    auto cursor = pointer.position();
    if (!cursor) {
      ++s.cursor_read_failures;
      pause(now);
      continue;
    }
    auto rect = pointer.window_frame(handle);
    if (!rect) {
      ++s.rect_read_failures;
      pause(now);
      continue;
    }
    bool cursor_moved = cursor->x != last_cursor.x || cursor->y != last_cursor.y;
    bool window_moved = rect->x != last_pos.x || rect->y != last_pos.y;
    if (cursor_moved) ++s.cursor_moves;
    // Counts samples in which the cursor went on while the window stood still, which is how a
    // stalled or late window shows up.
    if (cursor_moved && !window_moved) ++s.cursor_move_without_window_move;
    if (window_moved) {
      ++s.window_moves;
      if (!s.first_window_move_ms) s.first_window_move_ms = elapsed_ms(t_start);
      // A gap needs two window moves, so three moves give two gaps; the time to the first one is
      // kept separately.
      if (last_window_move) {
        uint64_t wgap = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_window_move).count());
        count_gap(wgap, s.window_gap_count, s.window_gap_sum, s.window_gap_max, s.window_gap_over_16,
                  s.window_gap_over_33, s.window_gap_over_50);
      }
      last_window_move = now;
    }
    // Updated only after both reads succeeded. Movement during failed samples is therefore seen as
    // one step by the next good sample.
    last_cursor = *cursor;
    last_pos = {rect->x, rect->y};
    if (cursor->x != c0->x || cursor->y != c0->y) {
      // Lag is the horizontal plus the vertical distance between where the window should be and
      // where it is. If it should be at 530,290 and is at 520,295, that is 10 + 5 = 15 pixels,
      // which counts as over 8 but not over 16. Samples with the cursor at its starting point are
      // left out.
      int64_t lag = std::llabs(int64_t(r0->x) + cursor->x - c0->x - rect->x) +
                    std::llabs(int64_t(r0->y) + cursor->y - c0->y - rect->y);
      uint64_t l = static_cast<uint64_t>(lag);
      ++s.lag_samples;
      s.lag_sum += l;
      s.lag_max = std::max(s.lag_max, l);
      if (l > 8) ++s.lag_over_8;
      if (l > 16) ++s.lag_over_16;
      if (l > 32) ++s.lag_over_32;
    }
    pause(now);
  }
  s.duration_ms = elapsed_ms(t_start);
  // Here the delta is the window's travel up to the last good sample, whereas the drag summary
  // reports the cursor's.
  s.delta = {wrap(int64_t(last_pos.x) - r0->x), wrap(int64_t(last_pos.y) - r0->y)};
  log::debug(kDragLogTarget, format_probe_summary(s));
  return s;
}

}  // namespace velnor::window
