// The left button's recent history (MOUSE_STATE), the press counters, and the
// mouse emitter queue through which every web-UI event of the mouse side goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "logging/thread_guard.h"
#include "support/json.h"

namespace velnor::hooks {

enum class MouseGestureKind { DoubleClick, Drag, TripleClick, ShiftClick, LongPress };

struct ClickRecord {
  uint64_t time = 0;  // event time in ms; 0 counts as absent
  int32_t x = 0;
  int32_t y = 0;
};

struct GestureRecord {
  int64_t at_ms = 0;  // monotonic
  MouseGestureKind kind = MouseGestureKind::DoubleClick;
};

struct MouseState {
  std::optional<int64_t> last_left_down_at;  // monotonic ms
  int32_t anchor_x = 0;
  int32_t anchor_y = 0;
  std::optional<ClickRecord> last_click;
  uint64_t mouse_seq = 0;
  std::optional<ClickRecord> close_only_click;
  std::optional<GestureRecord> last_gesture;
  uint8_t click_count = 0;
  bool sequence_started_with_text_cursor = false;
  bool sequence_saw_text_cursor = false;
  bool left_down = false;
  bool dragging = false;
  bool double_click_press = false;
  bool started_with_text_cursor = false;
  bool long_press_triggered = false;
  uint32_t press_primary_sequence = 0;  // PRIMARY's publications seen at the last left press
  uint64_t press_time_ms = 0;           // the last left press's event time
};

// MOUSE_STATE and the process-wide counters and flags beside it.
struct MouseGlobals {
  std::mutex state_mutex;
  MouseState state;
  std::atomic<uint64_t> mouse_seq{1};  // MOUSE_SEQ: the next sequence number
  std::atomic<uint64_t> latest_mouse_seq{0};
  std::atomic<uint64_t> latest_trigger_mouse_seq{0};
  std::atomic<bool> swallow_next_left_up{false};
  std::atomic<bool> hook_running{false};  // MOUSE_HOOK_RUNNING
};
MouseGlobals& mouse_globals();

inline constexpr size_t kEmitterQueueCapacity = 64;

// A mutex-guarded optional sender of an emitter queue (MOUSE_EMITTER_SLOT and
// its keyboard and raw-input siblings).
class EmitterSlot {
 public:
  // A fresh bounded queue; its sender replaces the old one, the receiver is
  // handed to a new emitter thread under the given label.
  void start(const std::string& thread_label);
  // Drops the sender: the emitter drains its queue and ends.
  void clear();
  // A non-blocking put; false when dropped (full, closed or no sender).
  bool put(const std::string& event, json payload);

 private:
  std::mutex mutex_;
  std::optional<HookEmitSender> sender_;
};

EmitterSlot& mouse_emitter_slot();
// Puts one event into the mouse emitter queue; dropped silently when it cannot.
void queue_mouse_event(const std::string& event, json payload);

// Ctrl 1, Alt 2, Shift 4, read now: the system's view, plus the physically
// held Shift that the keyboard hook recorded.
uint8_t current_modifier_bits();

// Milliseconds since the Unix epoch on the platform clock (0 before the epoch).
uint64_t wall_clock_ms();
// The platform's monotonic milliseconds.
int64_t monotonic_ms();

}  // namespace velnor::hooks
