// Mouse shortcuts: modifier + left click or double click, and the right,
// middle and extra buttons, reported to the web UI as `mouse-button-pressed`.
// A left-button shortcut press is consumed with its release.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "support/result.h"

namespace velnor::hooks {

// Ctrl 1, Alt 2, Shift 4.
inline constexpr uint8_t kCtrlBit = 1;
inline constexpr uint8_t kAltBit = 2;
inline constexpr uint8_t kShiftBit = 4;

// "Ctrl", "Alt", "Shift" (that order, as the bits say), then the button: "Ctrl+LButton", "MB4".
std::string mouse_shortcut_name(const std::string& button, uint8_t modifier_bits);

// Replaces the active set (ACTIVE_MOUSE_SHORTCUTS and its mask). Names are
// trimmed per piece and reported back in canonical form: modifiers in the
// order Ctrl, Alt, Shift, so that they equal the names the host reports.
Outcome<> set_active_mouse_shortcuts(const std::vector<std::string>& names);
std::vector<std::string> active_mouse_shortcuts();
// Bit m: modifiers m with LButton bound; bit 8 + m: with DblLButton.
uint64_t active_mouse_shortcut_mask();

// PAUSED: matching stops while the web UI records a binding.
std::atomic<bool>& shortcuts_paused();

// A right ("MB2"), middle ("MB3") or extra ("MB4", "MB5") press outside the
// light window, whatever is bound: `mouse-button-pressed` with the cursor.
void match_mouse_shortcut(const std::string& button);

}  // namespace velnor::hooks
