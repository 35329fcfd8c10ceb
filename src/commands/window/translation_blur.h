// The translation panel hides itself 150 ms after it loses the focus, unless
// it is pinned, still settling after an explicit open, focused again, or
// anything advanced BlurVersion in the meantime.
#pragma once

#include <cstdint>

#include "app/app_handle.h"

namespace velnor::window {

inline constexpr int64_t kBlurHideDelayMs = 150;

// Setup installs this once, when the `translation` window exists.
void install_translation_blur_handler(app::AppHandle& app);

// The handler's body for one focus change of the panel (UI thread).
void on_translation_focus_changed(app::AppHandle& app, bool focused);

// The delayed check: hides the panel when BlurVersion still is `expected`
// and the panel has no focus.
void blur_hide_task(app::AppHandle& app, uint64_t expected);

}  // namespace velnor::window
