// Window moves and resizes on the UI thread for code on other threads (the
// window-drag thread) and for the move and resize health checks, and the
// process-wide flag that lets one window movement run at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "platform/platform.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::window {

inline constexpr std::string_view kDragLogTarget = "velnor_lib::commands::window_drag";
inline constexpr std::chrono::milliseconds kMainThreadTimeout{2000};

// WINDOW_MOVEMENT_ACTIVE: a native drag or a health check holds it; a caller
// that finds it held refuses its own work instead of waiting.
bool try_take_window_movement();
void release_window_movement();
bool window_movement_active();

// Releases the movement flag when it goes out of scope, however the scope ends.
class WindowMovementRelease {
 public:
  WindowMovementRelease() = default;
  ~WindowMovementRelease() { release_window_movement(); }
  WindowMovementRelease(const WindowMovementRelease&) = delete;
  WindowMovementRelease& operator=(const WindowMovementRelease&) = delete;
};

// The UI-thread dispatch the moves rest on: a job given on the UI thread runs
// at once, inside the call; from another thread it is queued on the event
// loop. Fails, dropping the job, when the loop takes no more work.
class UiDispatch {
 public:
  virtual ~UiDispatch() = default;
  virtual Outcome<> dispatch(std::function<void()> job) = 0;
};

// The application's UI thread as a dispatch.
class AppUiDispatch final : public UiDispatch {
 public:
  explicit AppUiDispatch(app::UiThread& ui) : ui_(ui) {}
  Outcome<> dispatch(std::function<void()> job) override;

 private:
  app::UiThread& ui_;
};

// The window a move acts on: the platform names it by label; the native
// handle is what the drag thread reads its frame by.
struct MoveTarget {
  platform::Windows* windows = nullptr;
  std::string label;
  uint64_t handle = 0;
};

// What the drag thread shares with the move jobs it posts. The drag thread
// alone writes `target` and `seq` (a single-writer sequence lock: `seq` is
// odd while the target is being written).
struct DragMoveState {
  std::atomic<uint64_t> target{0};
  std::atomic<uint64_t> seq{0};
  std::atomic<uint64_t> applied_seq{0};
  std::atomic<uint64_t> moves_enqueued{0};
  std::atomic<uint64_t> moves_applied{0};
  std::atomic<uint64_t> queue_delay_samples{0};
  std::atomic<uint64_t> queue_delay_total_ms{0};
  std::atomic<uint64_t> queue_delay_max_ms{0};
  std::atomic<uint64_t> slow_moves_16ms{0};
  std::atomic<uint64_t> setpos_failed{0};
  std::atomic<uint64_t> queue_failed{0};
  std::atomic<bool> in_flight{false};

  explicit DragMoveState(platform::Point start) : target(pack(start)) {}
  // x in the high 32 bits, y's 32-bit pattern in the low ones.
  static uint64_t pack(platform::Point p);
  static platform::Point unpack(uint64_t packed);
  // Writer side: seq + 1, the target, seq + 1.
  void write_target(platform::Point p);
  // A consistent (seq, target) pair, retried while a write is under way.
  std::pair<uint64_t, platform::Point> read_target() const;
  // Counts one move job that waited `delay_ms` in the queue.
  void note_queue_delay(uint64_t delay_ms);
};

// Whole milliseconds since `since`.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point since);

// Moves the window's top-left corner to (x, y) on the UI thread and waits at
// most `timeout`: the roundtrip in whole milliseconds (queue wait plus the
// move), the platform's error text, the dispatch's error text, or
// "main-thread move timed out after {timeout}ms". A late job still moves.
Result<uint64_t> run_on_main_thread_with_timeout(UiDispatch& dispatch, const MoveTarget& window, int32_t x,
                                                 int32_t y, std::chrono::milliseconds timeout);
// The same for the size, with the fixed 2000 ms and "main-thread resize timed out after 2000ms".
Result<uint64_t> resize_on_main_thread_with_timeout(UiDispatch& dispatch, const MoveTarget& window, int32_t width,
                                                    int32_t height);
// Hands the newest drag target to the UI thread without waiting; at most one
// such job is queued at a time, and it applies the newest target when it runs.
Outcome<> post_window_move_if_idle(UiDispatch& dispatch, const MoveTarget& window,
                                   const std::shared_ptr<DragMoveState>& state);

// Arguments of the health checks, as given (absent: default).
struct HealthCheckArgs {
  std::optional<std::string> label;
  std::optional<uint32_t> steps;
  std::optional<uint64_t> interval_ms;
  std::optional<int32_t> offset_a;  // offsetX or offsetWidth
  std::optional<int32_t> offset_b;  // offsetY or offsetHeight
};

struct HealthReport {
  std::string label;
  uint32_t steps_requested = 0;
  uint32_t steps_completed = 0;
  uint64_t interval_ms = 0;
  int32_t offset_a = 0;
  int32_t offset_b = 0;
  std::optional<int32_t> start_width;  // resize check only
  std::optional<int32_t> start_height;
  uint64_t total_elapsed_ms = 0;
  uint64_t max_roundtrip_ms = 0;
  double avg_roundtrip_ms = 0;
  std::vector<uint64_t> roundtrip_ms;
  std::optional<uint32_t> timeout_step;
  bool restored = false;
};
// WindowMoveHealthReport (offsetX/offsetY) or WindowResizeHealthReport
// (offsetWidth/offsetHeight, startWidth, startHeight), keys in record order.
velnor::json to_json(const HealthReport& report);

// Step count and interval after clamping: 0 becomes 1, above 300 (steps) or
// 100 ms (interval) becomes the limit.
uint32_t clamp_health_steps(std::optional<uint32_t> steps);
uint64_t clamp_health_interval(std::optional<uint64_t> interval_ms);
// A resize step's size: clamped to 100 ... 10000.
int32_t clamp_health_size(int64_t value);

Result<HealthReport> debug_window_move_health_check(app::AppHandle& app, UiDispatch& dispatch,
                                                    const HealthCheckArgs& args);
Result<HealthReport> debug_window_resize_health_check(app::AppHandle& app, UiDispatch& dispatch,
                                                      const HealthCheckArgs& args);

}  // namespace velnor::window
