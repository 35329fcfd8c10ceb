// Pins of the translation panel and the OCR window (saved in settings.json
// so they survive a restart), the OCR window's auto-hide switch, and moving
// any window into or out of the topmost band without activating it.
#pragma once

#include <string>

#include "app/app_handle.h"

namespace velnor::window {

inline constexpr const char* kTranslationPinnedKey = "translationPinned";
inline constexpr const char* kOcrPinnedKey = "ocrPinned";

// Start-up: sets the two pins from settings.json; a pin is set only by the
// plain JSON value true (a string, a number or an envelope is not a pin).
void load_window_pins(app::AppHandle& app);

// Sets the flag and saves it; a store that cannot be opened or saved only
// costs the value at the next start.
void set_translation_pinned(app::AppHandle& app, bool pinned);
void set_ocr_pinned(app::AppHandle& app, bool pinned);
void set_ocr_auto_hide(app::AppHandle& app, bool enabled);
bool translation_pinned(app::AppHandle& app);
bool ocr_pinned(app::AppHandle& app);

// Advances the label's blur counter, then sets or clears topmost without
// showing or activating the window.
Outcome<> set_window_topmost(app::AppHandle& app, const std::string& label, bool topmost);

}  // namespace velnor::window
