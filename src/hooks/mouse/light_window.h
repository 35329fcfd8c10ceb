// What the light window (label `capsule`, shown without focus) learns of
// presses elsewhere: the hit test against it, the pointer-sequence start and
// dismiss events, and the small window queries around them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/json.h"

namespace velnor::hooks {

enum class LightWindowPointHit { WindowIdentity, WindowBounds, Outside };
const char* point_hit_text(LightWindowPointHit hit);

struct LightWindowHit {
  bool light_window_found = false;
  int64_t light_root = 0;
  uint32_t light_pid = 0;
  int32_t x = 0;
  int32_t y = 0;
  int64_t point_root = 0;
  uint32_t point_pid = 0;
  bool rect_valid = false;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool light_visible = false;
  bool identity_match = false;
  LightWindowPointHit point_hit = LightWindowPointHit::Outside;
};

enum class PointerSequenceReason { NewSequence, VisibleLightWindow, ExcessClick, ContinuedClickSequence };
const char* reason_text(PointerSequenceReason reason);
// "dismiss-outside", "protect-inside-light-window" or "pass-through".
const char* input_disposition(bool light_visible, LightWindowPointHit hit, PointerSequenceReason reason);

// The light window's native handle, remembered on the UI thread when the
// hooks start (window calls belong to the UI thread); 0 forgets it.
void remember_light_window_handle(uint64_t native_handle);
// Looks the handle up through HOOK_APP_HANDLE (on the UI thread).
void remember_light_window();
std::optional<uint64_t> light_window_handle();
bool light_window_visible();
LightWindowHit light_window_hit_test(int32_t x, int32_t y);
platform::TopLevelWindow root_window_at_point(int32_t x, int32_t y);
platform::TopLevelWindow foreground_root_window();
std::optional<platform::TopLevelWindow> light_window_root();
bool foreground_is_light_window();

void emit_pointer_sequence_start(uint64_t seq, int32_t x, int32_t y, int64_t source_hwnd, uint32_t source_pid,
                                 bool started_with_text_cursor, uint8_t click_count, PointerSequenceReason reason,
                                 bool light_visible, LightWindowPointHit hit);
void emit_light_window_dismiss(uint64_t seq, int32_t x, int32_t y, const std::string& reason);
void light_window_dismiss_check(uint64_t seq, int32_t x, int32_t y, const std::string& reason);

enum class OtherMouseInput { RightDown, MiddleDown, XDown, Wheel, HWheel };
// A right, middle or extra press or a wheel turn while the light window is
// visible: outside it asks the light window to close. True when handled.
bool light_window_other_button(OtherMouseInput input, int32_t x, int32_t y);

// After the double-click time, dismisses for a press on text that did not
// drag, unless a later press or trigger came first.
void spawn_delayed_dismiss(uint64_t seq, int32_t x, int32_t y);
void log_light_window_probe(uint64_t seq, const std::string& phase, const std::string& reason, const LightWindowHit& hit);

// VELNOR_DEBUG_MOUSE_VERBOSE, read once.
bool mouse_verbose();

}  // namespace velnor::hooks
