/*
 * Sends window moves and resizes to the UI thread in two ways. The health checks wait for each
 * job's answer up to a timeout; a drag posts a job and carries on. For a drag, the newest position
 * sits in DragMoveState under a sequence counter, and in_flight keeps a second job out while one
 * is pending. Both health checks take the process-wide movement flag first, alternate between an
 * offset and the starting frame, then put the window back and report the timings.
 */
#include "commands/window/window_moves.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <limits>
#include <thread>

#include "commands/window/window_lookup.h"
#include "logging/logging.h"

namespace velnor::window {
namespace {

// Releasing is a plain store that does not check who holds the flag, so only the caller whose
// try_take_window_movement returned true may release it.
std::atomic<bool> g_window_movement_active{false};

using Clock = std::chrono::steady_clock;

// Runs `apply` on the UI thread and waits for its roundtrip, at most `timeout`.
Result<uint64_t> run_with_timeout(UiDispatch& dispatch, std::function<Outcome<>()> apply,
                                  std::chrono::milliseconds timeout, const std::string& timed_out) {
  // The promise is shared with the job because the job can outlive this call: after a timeout it
  // may still run, and it then needs a live place for its answer.
  auto reply = std::make_shared<std::promise<Result<uint64_t>>>();
  auto answer = reply->get_future();
  auto t0 = Clock::now();
  auto job = [reply, t0, apply = std::move(apply)] {
    auto done = apply();
    uint64_t roundtrip = elapsed_ms(t0);
    if (done) {
      reply->set_value(roundtrip);
    } else {
      reply->set_value(fail(done.error()));
    }
  };
  if (auto sent = dispatch.dispatch(std::move(job)); !sent) return fail(sent.error());
  if (answer.wait_for(timeout) != std::future_status::ready) return fail(timed_out);
  try {
    return answer.get();
  } catch (const std::future_error&) {  // the job was dropped without answering
    return fail(timed_out);
  }
}

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Goes through unsigned because signed overflow is undefined: 2147483647 + 1 becomes -2147483648.
int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The 64-bit sum cannot overflow, so the clamp sees the true value: 2147483647 + 24 stays
// 2147483647.
int32_t saturating_add(int32_t a, int32_t b) {
  int64_t sum = int64_t(a) + int64_t(b);
  return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Counts only steps that succeeded, as roundtrip_ms gets one entry for each of them. Roundtrips of
// 2, 4 and 9 ms give a maximum of 9 and an average of 5. The total is larger than their sum
// suggests, because it also covers the sleeps between steps and the restoring call made before
// this one.
void finish_report(HealthReport& r, Clock::time_point t0) {
  r.steps_completed = static_cast<uint32_t>(r.roundtrip_ms.size());
  r.total_elapsed_ms = elapsed_ms(t0);
  uint64_t sum = 0;
  for (uint64_t v : r.roundtrip_ms) {
    sum += v;
    r.max_roundtrip_ms = std::max(r.max_roundtrip_ms, v);
  }
  r.avg_roundtrip_ms = r.roundtrip_ms.empty() ? 0.0 : double(sum) / double(r.roundtrip_ms.size());
}

// The check's window: its label, handle and frame; the flag is already held.
struct CheckWindow {
  MoveTarget target;
  platform::Rect frame;
};

// The window can vanish between the two lookups, so a missing state gives the same error as a
// missing window. The frame read here is what the checks later restore.
Result<CheckWindow> resolve_check_window(app::AppHandle& app, const std::string& label) {
  auto handle = find_window_handle(app, label);
  if (!handle) return fail(handle.error());
  auto* windows = app.platform().windows;
  auto state = windows->state(label);
  if (!state) return fail(window_not_found(label));
  return CheckWindow{MoveTarget{windows, label, *handle}, state->frame};
}

// Tells a timeout from other failures by its text alone, so the messages of the two
// *_on_main_thread_with_timeout functions must keep the words "timed out". A platform error
// containing them is treated as a timeout too.
bool is_timeout(const std::string& error) { return error.find("timed out") != std::string::npos; }

}  // namespace

bool try_take_window_movement() {
  // Test and set are one atomic step, so of two threads that arrive together exactly one gets
  // true.
  bool expected = false;
  return g_window_movement_active.compare_exchange_strong(expected, true);
}
void release_window_movement() { g_window_movement_active.store(false); }
bool window_movement_active() { return g_window_movement_active.load(); }

Outcome<> AppUiDispatch::dispatch(std::function<void()> job) {
  // Running inline matters to callers that wait for the answer: a job queued from the UI thread
  // could not run while that same thread was blocked waiting for it.
  if (ui_.is_ui_thread()) {
    job();
  } else {
    ui_.post(std::move(job));
  }
  return ok_status();
}

// Both halves pass through uint32_t so that a negative y is not sign-extended over x: (1, -1)
// packs to 0x00000001FFFFFFFF.
uint64_t DragMoveState::pack(platform::Point p) {
  return (uint64_t(static_cast<uint32_t>(p.x)) << 32) | uint64_t(static_cast<uint32_t>(p.y));
}

platform::Point DragMoveState::unpack(uint64_t packed) {
  return {static_cast<int32_t>(static_cast<uint32_t>(packed >> 32)),
          static_cast<int32_t>(static_cast<uint32_t>(packed & 0xFFFFFFFFu))};
}

void DragMoveState::write_target(platform::Point p) {
  // The first add makes seq odd and the second makes it even again, so each write advances it by
  // 2, for example 4, 5, 6. A second concurrent writer could make it even in the middle of a
  // write.
  seq.fetch_add(1);
  target.store(pack(p));
  seq.fetch_add(1);
}

std::pair<uint64_t, platform::Point> DragMoveState::read_target() const {
  for (;;) {
    uint64_t before = seq.load();
    if (before & 1) {
      std::this_thread::yield();
      continue;
    }
    uint64_t packed = target.load();
    // Reading seq again catches a write that began after the first read. The returned number
    // identifies the write the point came from, and the move job stores it as applied_seq.
    if (seq.load() == before) return {before, unpack(packed)};
  }
}

void DragMoveState::note_queue_delay(uint64_t delay_ms) {
  queue_delay_samples.fetch_add(1);
  queue_delay_total_ms.fetch_add(delay_ms);
  uint64_t max = queue_delay_max_ms.load();
  // A failed exchange reloads max, so the loop ends either when this delay is stored or when
  // another thread has stored one at least as large.
  while (delay_ms > max && !queue_delay_max_ms.compare_exchange_weak(max, delay_ms)) {
  }
  // Delays are whole milliseconds, so above 15 means 16 or more; a wait of 15.9 ms arrives as 15
  // and is not counted.
  if (delay_ms > 15) slow_moves_16ms.fetch_add(1);
}

uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  auto d = Clock::now() - since;
  // A `since` in the future would otherwise turn into a huge unsigned number.
  if (d.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Result<uint64_t> run_on_main_thread_with_timeout(UiDispatch& dispatch, const MoveTarget& window, int32_t x,
                                                 int32_t y, std::chrono::milliseconds timeout) {
  // The job gets its own copy of the label because it may run after the caller's MoveTarget is
  // gone. The platform::Windows object is held by plain pointer and must outlive a late job.
  auto* windows = window.windows;
  std::string label = window.label;
  return run_with_timeout(
      dispatch, [windows, label, x, y] { return windows->set_position(label, {x, y}); }, timeout,
      "main-thread move timed out after " + std::to_string(timeout.count()) + "ms");
}

Result<uint64_t> resize_on_main_thread_with_timeout(UiDispatch& dispatch, const MoveTarget& window, int32_t width,
                                                    int32_t height) {
  auto* windows = window.windows;
  std::string label = window.label;
  return run_with_timeout(
      dispatch, [windows, label, width, height] { return windows->set_size(label, width, height); },
      kMainThreadTimeout, "main-thread resize timed out after " + std::to_string(kMainThreadTimeout.count()) + "ms");
}

Outcome<> post_window_move_if_idle(UiDispatch& dispatch, const MoveTarget& window,
                                   const std::shared_ptr<DragMoveState>& state) {
  bool idle = false;
  // A pending job counts as success, since it reads the target only when it runs. Write the target
  // before calling; one written after the job has read it needs another call.
  if (!state->in_flight.compare_exchange_strong(idle, true)) return ok_status();
  state->moves_enqueued.fetch_add(1);
  auto t0 = Clock::now();
  auto* windows = window.windows;
  auto job = [state, t0, windows, label = window.label] {
    // t0 was taken before the dispatch, so this is the time spent queued, without the move itself.
    state->note_queue_delay(elapsed_ms(t0));
    auto [seq, target] = state->read_target();
    if (windows->set_position(label, target)) {
      // Stored only after the platform accepted the move, so applied_seq equal to seq means that
      // the newest target has been applied. A refused move leaves it as it was.
      state->applied_seq.store(seq);
      state->moves_applied.fetch_add(1);
    } else {
      state->setpos_failed.fetch_add(1);
    }
    // Cleared last, after success and failure alike, so no second job is queued while this one is
    // still moving the window.
    state->in_flight.store(false);
  };
  if (auto sent = dispatch.dispatch(std::move(job)); !sent) {
    // The dropped job will not clear the flag. Left set, it would make every later call return
    // early and the drag would stop moving the window.
    state->in_flight.store(false);
    state->queue_failed.fetch_add(1);
    return fail(sent.error());
  }
  return ok_status();
}

json to_json(const HealthReport& r) {
  // Only the resize check fills start_width, so its presence selects the key names and the extra
  // start size.
  bool resize = r.start_width.has_value();
  json out = json::object();
  out["label"] = r.label;
  out["stepsRequested"] = r.steps_requested;
  out["stepsCompleted"] = r.steps_completed;
  out["intervalMs"] = r.interval_ms;
  out[resize ? "offsetWidth" : "offsetX"] = r.offset_a;
  out[resize ? "offsetHeight" : "offsetY"] = r.offset_b;
  if (resize) {
    out["startWidth"] = *r.start_width;
    out["startHeight"] = r.start_height.value_or(0);
  }
  out["totalElapsedMs"] = r.total_elapsed_ms;
  out["maxRoundtripMs"] = r.max_roundtrip_ms;
  out["avgRoundtripMs"] = r.avg_roundtrip_ms;
  out["roundtripMs"] = r.roundtrip_ms;
  out["timeoutStep"] = r.timeout_step ? json(*r.timeout_step) : json(nullptr);
  out["restored"] = r.restored;
  return out;
}

uint32_t clamp_health_steps(std::optional<uint32_t> steps) { return std::clamp<uint32_t>(steps.value_or(60), 1, 300); }

// At both upper limits, 300 steps of 100 ms, the sleeps alone take 30 seconds.
uint64_t clamp_health_interval(std::optional<uint64_t> interval_ms) {
  return std::clamp<uint64_t>(interval_ms.value_or(4), 1, 100);
}

int32_t clamp_health_size(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, 100, 10000)); }

Result<HealthReport> debug_window_move_health_check(app::AppHandle& app, UiDispatch& dispatch,
                                                    const HealthCheckArgs& args) {
  // The release guard is built only after the flag was won; a refused caller returns first and so
  // does not free another holder's flag.
  if (!try_take_window_movement()) return fail("window movement already active; cannot run health check");
  WindowMovementRelease release;
  HealthReport r;
  r.label = args.label.value_or("main");
  r.steps_requested = clamp_health_steps(args.steps);
  r.interval_ms = clamp_health_interval(args.interval_ms);
  r.offset_a = args.offset_a.value_or(8);
  r.offset_b = args.offset_b.value_or(0);
  auto window = resolve_check_window(app, r.label);
  if (!window) return fail(window.error());
  platform::Point start{window->frame.x, window->frame.y};
  auto t0 = Clock::now();
  std::optional<std::string> kept;
  for (uint32_t i = 0; i < r.steps_requested; ++i) {
    // Even steps go to the offset and odd ones back. With the defaults and a start at (100, 50),
    // the targets are (108, 50), (100, 50), (108, 50) and so on.
    platform::Point to = i % 2 == 0 ? platform::Point{wrapping_add(start.x, r.offset_a), wrapping_add(start.y, r.offset_b)}
                                    : start;
    auto moved = run_on_main_thread_with_timeout(dispatch, window->target, to.x, to.y, kMainThreadTimeout);
    if (moved) {
      r.roundtrip_ms.push_back(*moved);
      std::this_thread::sleep_for(std::chrono::milliseconds(r.interval_ms));
      continue;
    }
    // The first failure ends the loop. A timeout still yields a report, with the step counted from
    // 1; any other error is kept and returned once the window has been put back.
    if (is_timeout(moved.error())) {
      r.timeout_step = i + 1;
    } else {
      kept = moved.error();
    }
    break;
  }
  // Needed after a complete run too, since an odd number of steps leaves the window at the offset.
  auto restore = run_on_main_thread_with_timeout(dispatch, window->target, start.x, start.y, kMainThreadTimeout);
  if (kept) return fail(restore ? *kept : *kept + "; restore failed");
  r.restored = restore.ok();
  finish_report(r, t0);
  return r;
}

Result<HealthReport> debug_window_resize_health_check(app::AppHandle& app, UiDispatch& dispatch,
                                                      const HealthCheckArgs& args) {
  if (!try_take_window_movement()) return fail("window movement already active; cannot run resize health check");
  WindowMovementRelease release;
  HealthReport r;
  r.label = args.label.value_or("main");
  r.steps_requested = clamp_health_steps(args.steps);
  r.interval_ms = clamp_health_interval(args.interval_ms);
  // Offsets are limited here, unlike in the move check: 600 becomes 512 and -600 becomes -512.
  r.offset_a = std::clamp<int32_t>(args.offset_a.value_or(24), -512, 512);
  r.offset_b = std::clamp<int32_t>(args.offset_b.value_or(16), -512, 512);
  auto window = resolve_check_window(app, r.label);
  if (!window) return fail(window.error());
  int32_t start_w = window->frame.width, start_h = window->frame.height;
  r.start_width = start_w;
  r.start_height = start_h;
  auto t0 = Clock::now();
  const std::string& label = r.label;
  log::debug(kDragLogTarget, "[" + label + "] resize-health start size=" + std::to_string(start_w) + "x" +
                                 std::to_string(start_h) + " steps=" + std::to_string(r.steps_requested) +
                                 " interval_ms=" + std::to_string(r.interval_ms) + " offset=(" +
                                 std::to_string(r.offset_a) + "," + std::to_string(r.offset_b) + ")");
  std::optional<std::string> kept;
  for (uint32_t i = 0; i < r.steps_requested; ++i) {
    bool even = i % 2 == 0;
    // The limits apply to the steps that return to the start as well. A window 90 wide with offset
    // 24 alternates between 114 and 100.
    int32_t w = clamp_health_size(even ? saturating_add(start_w, r.offset_a) : start_w);
    int32_t h = clamp_health_size(even ? saturating_add(start_h, r.offset_b) : start_h);
    auto resized = resize_on_main_thread_with_timeout(dispatch, window->target, w, h);
    if (resized) {
      r.roundtrip_ms.push_back(*resized);
      std::this_thread::sleep_for(std::chrono::milliseconds(r.interval_ms));
      continue;
    }
    std::string step = std::to_string(i + 1);
    if (is_timeout(resized.error())) {
      r.timeout_step = i + 1;
      log::warn(kDragLogTarget, "[" + label + "] resize-health timeout step=" + step);
    } else {
      kept = resized.error();
      log::warn(kDragLogTarget, "[" + label + "] resize-health failed step=" + step + " error=" + *kept);
    }
    break;
  }
  // Uses the measured size without the step limits, so a window that began 90 wide is asked to be
  // 90 again.
  auto restore = resize_on_main_thread_with_timeout(dispatch, window->target, start_w, start_h);
  if (kept) return fail(restore ? *kept : *kept + "; restore failed");
  r.restored = restore.ok();
  finish_report(r, t0);
  log::debug(kDragLogTarget,
             "[" + label + "] resize-health done elapsed=" + std::to_string(r.total_elapsed_ms) +
                 "ms steps_completed=" + std::to_string(r.steps_completed) + "/" + std::to_string(r.steps_requested) +
                 " avg_roundtrip_ms=" + two_decimals(r.avg_roundtrip_ms) +
                 " max_roundtrip_ms=" + std::to_string(r.max_roundtrip_ms) + " timeout_step=" +
                 (r.timeout_step ? "Some(" + std::to_string(*r.timeout_step) + ")" : std::string("None")) +
                 " restored=" + (r.restored ? "true" : "false"));
  return r;
}

}  // namespace velnor::window
