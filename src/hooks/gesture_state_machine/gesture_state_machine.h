// Modifier gestures: presses, holds and taps of one modifier key (a double
// tap of the left Ctrl, say) become `gesture-event`s: press, release,
// doublePress, persist. A tap's release waits on the platform clock in case
// a second press makes it a double tap.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "hooks/pipeline_trigger.h"

namespace velnor::hooks {

enum class GestureSlot : uint8_t { LCtrl, RCtrl, LAlt, RAlt, LShift, RShift, LWin, RWin };
inline constexpr size_t kGestureSlotCount = 8;
enum class GestureEvent : uint8_t { Press, Release, DoublePress, Persist };

const char* slot_name(GestureSlot slot);
const char* event_name(GestureEvent event);
// The slot of a sided modifier key's virtual-key code.
std::optional<GestureSlot> gesture_slot_of(uint32_t vk);

struct GestureSlotState {
  std::optional<int64_t> press_at;     // monotonic ms
  std::optional<int64_t> last_tap_at;  // monotonic ms
  uint64_t seq = 0;
  bool pressed = false;
  bool double_pending = false;
};

// What a transition asks to send: now, or after `delay_ms` unless the slot's
// seq has moved on by then.
struct GestureMessage {
  GestureEvent event = GestureEvent::Press;
  int64_t delay_ms = 0;  // 0: at once
  uint64_t seq = 0;
};

std::optional<GestureMessage> gesture_press(GestureSlotState& state, int64_t now, bool other_held);
std::optional<GestureMessage> gesture_release(GestureSlotState& state, int64_t now);

struct GestureSource {
  std::optional<int64_t> source_hwnd;
  std::optional<uint32_t> source_pid;
};

// The key's press or release, from the keyboard hook (physical keys only).
void feed_gesture_key(GestureSlot slot, bool down);

// Starts the gesture emitter once per process; false while there is no
// application handle (gestures stay off until a later start).
bool spawn_gesture_emitter_once();
bool gesture_emitter_started();

// GESTURE_PAUSED.
std::atomic<bool>& gesture_paused();

}  // namespace velnor::hooks
