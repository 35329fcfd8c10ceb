// Global input: keyboard and mouse events from the whole desktop, each source
// on a loop of its own, plus the small facts the hooks ask at each event
// (cursor shape, modifier keys, pointer metrics). Linux: XInput2 raw events
// on the root window; the double: scripted events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/platform.h"

namespace velnor::platform {

// One key press or release; `vk` is the virtual-key code (0 when the key has none).
struct KeyInput {
  uint32_t vk = 0;
  uint32_t scan = 0;   // the hardware key code
  bool down = false;
  bool injected = false;  // sent by a program, not typed
  uint64_t time_ms = 0;   // event time on the platform's event clock; 0 when unknown
};

enum class MouseInputKind { LeftDown, LeftUp, Move, RightDown, MiddleDown, XDown, Wheel, HWheel };

struct MouseInput {
  MouseInputKind kind = MouseInputKind::Move;
  Point point;            // screen pixels
  uint64_t time_ms = 0;   // event time on the platform's event clock
  uint32_t x_button = 0;  // XDown: 1 for the first extra button, 2 for the second
  bool injected = false;
  int64_t received_us = 0;  // steady_clock_us() when the loop read the event; 0 when unknown
};

// Microseconds on the steady clock: the time base of MouseInput::received_us,
// for measuring how long the host takes from an input event to its outcome.
inline int64_t steady_clock_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the mouse handler wants done with an event: only a left press or
// release can be consumed, and only while a left-button grab covers it.
enum class InputVerdict { PassOn, Consume };

using KeyHandler = std::function<void(const KeyInput&)>;
using MouseHandler = std::function<InputVerdict(const MouseInput&)>;
// A press of button 2 (right) to 5 (the second extra button).
using RawButtonHandler = std::function<void(uint32_t button)>;
// PRIMARY got a new owner (a program published a selection); the time the
// owner claimed it with, on the clock of input event times, in ms.
using SelectionOwnerHandler = std::function<void(uint64_t time_ms)>;

// One source's event loop.
class InputLoop {
 public:
  virtual ~InputLoop() = default;
  // Delivers events to the handler on the calling thread until stop().
  virtual void run() = 0;
  // Makes run() return soon; callable from any thread, any number of times.
  virtual void stop() = 0;
};

// Modifier keys as the system sees them (injected keys included).
struct LogicalModifiers {
  bool left_ctrl = false, right_ctrl = false;
  bool left_shift = false, right_shift = false;
  bool left_alt = false, right_alt = false;
  bool ctrl() const { return left_ctrl || right_ctrl; }
  bool shift() const { return left_shift || right_shift; }
  bool alt() const { return left_alt || right_alt; }
};

// The desktop's pointer settings.
struct PointerMetrics {
  uint32_t double_click_ms = 500;
  int32_t double_click_width = 4;   // the rectangle two clicks of a double click fall in
  int32_t double_click_height = 4;
  int32_t drag_width = 4;           // a move beyond this many pixels is a drag
  int32_t drag_height = 4;
};

class InputHooks {
 public:
  virtual ~InputHooks() = default;
  // Each source opens its own loop; fails when the source cannot be watched.
  virtual Result<std::unique_ptr<InputLoop>> open_keyboard(KeyHandler handler) = 0;
  virtual Result<std::unique_ptr<InputLoop>> open_mouse(MouseHandler handler) = 0;
  virtual Result<std::unique_ptr<InputLoop>> open_raw_buttons(RawButtonHandler handler) = 0;
  // Owner changes of the PRIMARY selection.
  virtual Result<std::unique_ptr<InputLoop>> open_primary_owner_watch(SelectionOwnerHandler handler) {
    (void)handler;
    return fail(std::string("selection owner changes cannot be watched on this platform"));
  }
  // Left-button presses with these modifier sets (bit m set for m = Ctrl 1 |
  // Alt 2 | Shift 4, m from 1 to 7) are held for the mouse handler's verdict
  // so that a consumed one never reaches the program below.
  virtual void set_left_button_grabs(uint8_t modifier_sets) = 0;
  // Whether the cursor shown now is the text (I-beam) cursor.
  virtual bool text_cursor() = 0;
  virtual LogicalModifiers logical_modifiers() = 0;
  virtual bool left_button_down() = 0;
  virtual PointerMetrics pointer_metrics() = 0;
  // Changes each time the clipboard's content changes.
  virtual uint32_t clipboard_sequence() = 0;
};

}  // namespace velnor::platform
