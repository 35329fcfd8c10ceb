// Native window drag: the window follows the pointer, on a thread of its own,
// while the primary button stays down; and the drag performance probe, which
// only watches how well a window follows the pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "commands/window/window_moves.h"
#include "platform/platform.h"
#include "support/result.h"

namespace velnor::window {

// Starts a detached thread that runs `body` under the thread guard with
// `name`; throws std::system_error when the system refuses the thread.
using ThreadStarter = std::function<void(const std::string& name, std::function<void()> body)>;

// The program's starter: a detached thread through the thread guard.
void start_detached_guarded_thread(const std::string& name, std::function<void()> body);

// Per application: how drag and probe threads are started (tests replace it).
struct DragThreads {
  ThreadStarter start = start_detached_guarded_thread;
};
DragThreads& drag_threads(app::AppHandle& app);

struct DragLimits {
  int64_t watchdog_s = 29;  // the drag ends once more whole seconds than this have passed
  int64_t poll_ms = 4;
};

// Where the drag loop reads the pointer and the window, and how it moves it.
struct DragIo {
  platform::Pointer* pointer = nullptr;
  MoveTarget window;
  std::shared_ptr<UiDispatch> dispatch;
};

// What one drag did, as its summary line tells it.
struct DragSummary {
  std::string label;
  std::string reason;  // button-released, watchdog-timeout, cursor-fail, queue-fail
  uint64_t elapsed_ms = 0;
  uint64_t ticks = 0;
  uint64_t moves_enqueued = 0;
  uint64_t moves_applied = 0;
  uint64_t queue_delay_samples = 0;
  uint64_t queue_delay_total_ms = 0;
  uint64_t queue_delay_max_ms = 0;
  uint64_t slow_moves_16ms = 0;
  uint64_t latest_seq = 0;
  uint64_t applied_seq = 0;
  uint64_t setpos_failed = 0;
  uint64_t queue_failed = 0;
  platform::Point delta;
};

// "[{label}] drag end reason=… delta=(x,y)"
std::string format_drag_summary(const DragSummary& s);

// `start_window_drag` for the calling window: null (Unit) when the drag
// started or was refused because a movement is already active.
Outcome<> start_window_drag(app::AppHandle& app, const std::string& label);

// The body of the `window-drag` thread; nullopt when the start reads failed
// (no move, no summary). Does not touch the movement flag.
std::optional<DragSummary> run_window_drag(const DragIo& io, const DragLimits& limits = {});

// What one probe measured.
struct ProbeSummary {
  std::string label;
  std::string strategy;
  std::string reason;  // button-released, watchdog-timeout
  uint64_t duration_ms = 0;
  uint64_t samples = 0, sample_gap_sum = 0, sample_gap_max = 0;
  uint64_t sample_gap_over_16 = 0, sample_gap_over_33 = 0, sample_gap_over_50 = 0;
  uint64_t cursor_moves = 0, window_moves = 0;
  std::optional<uint64_t> first_window_move_ms;
  uint64_t window_gap_count = 0, window_gap_sum = 0, window_gap_max = 0;
  uint64_t window_gap_over_16 = 0, window_gap_over_33 = 0, window_gap_over_50 = 0;
  uint64_t cursor_move_without_window_move = 0;
  uint64_t lag_samples = 0, lag_sum = 0, lag_max = 0;
  uint64_t lag_over_8 = 0, lag_over_16 = 0, lag_over_32 = 0;
  uint64_t cursor_read_failures = 0, rect_read_failures = 0;
  platform::Point delta;
};

std::string format_probe_summary(const ProbeSummary& s);

struct ProbeLimits {
  int64_t watchdog_s = 11;
  int64_t poll_ms = 4;
};

// `debug_window_drag_perf_probe` for the calling window.
Outcome<> start_drag_perf_probe(app::AppHandle& app, const std::string& label,
                                const std::optional<std::string>& strategy);
// The body of the `window-drag-perf-probe` thread; nullopt when a start read failed.
std::optional<ProbeSummary> run_drag_perf_probe(platform::Pointer& pointer, const std::string& label,
                                                const std::string& strategy, uint64_t handle,
                                                const ProbeLimits& limits = {});

}  // namespace velnor::window
