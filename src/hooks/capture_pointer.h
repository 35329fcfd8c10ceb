// While a screen capture's overlay is up, the pointer marks a region on it:
// the mouse hook sees those presses and drags too (it watches the whole
// desktop) and must start no gesture, capsule or selection read from them.
#pragma once

#include <cstdint>

namespace velnor::hooks {

// The overlay of capture `session_id` has taken the pointer.
void hold_pointer_for_capture(uint64_t session_id);
// It let go; a later capture that holds the pointer keeps it.
void release_pointer_for_capture(uint64_t session_id);
bool pointer_held_by_capture();

}  // namespace velnor::hooks
