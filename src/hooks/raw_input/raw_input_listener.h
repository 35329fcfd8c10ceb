// The raw button listener: while the web UI records a mouse binding (capture
// mode) every right, middle or extra press, with the modifiers held, is
// reported as `mouse-button-capture`. It also runs while mouse shortcuts are
// bound, then reporting nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace velnor::hooks {

std::atomic<bool>& capture_mode();               // CAPTURE_MODE
std::atomic<bool>& shortcut_listener_enabled();  // SHORTCUT_LISTENER_ENABLED
bool raw_input_running();                        // RAW_INPUT_RUNNING

void ensure_raw_input_listener();
// Stops the listener unless capture mode or the shortcut listener still needs it.
void stop_raw_input_listener();
// Stops it whatever still needs it (the program is ending).
void stop_raw_input_thread();

// One press of button 2 (right) to 5, on the listener thread.
void raw_input_button(uint32_t button);

}  // namespace velnor::hooks
