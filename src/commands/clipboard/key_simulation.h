// Ctrl plus one letter pressed for the user (cut, copy, paste, select all,
// undo), optionally after hiding one of our own windows so that the keys
// reach the user's program. Chords never interleave: one mutex serialises them.
#pragma once

#include <optional>
#include <string>

#include "app/app_handle.h"
#include "support/result.h"

namespace velnor::clipboard {

// The lower-cased key when it is one of x, v, c, a, z; else "Key '{key}' is not allowed".
Result<std::string> allowed_key(const std::string& key);
// Releases the modifiers, sends Ctrl+key by the key's place in the current
// layout, and presses again the modifiers the user still holds.
Outcome<> ctrl_key_chord(platform::Platform& platform, const std::string& key);
// Hides the window (on the UI thread) and waits up to 200 ms for another window to come in front.
Result<std::optional<uint64_t>> hide_for_shortcut(app::AppHandle& app, const std::string& label);
void wait_until_not_foreground(platform::System* system, std::optional<uint64_t> window);

}  // namespace velnor::clipboard
