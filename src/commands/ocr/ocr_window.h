// The OCR window's lifecycle: created hidden on first need, hidden 150 ms
// after it loses focus (unpinned, auto-hide on), destroyed after 180 s
// hidden; memory checkpoints around creation and destruction.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_handle.h"
#include "diagnostics/process_memory.h"
#include "platform/platform.h"
#include "support/result.h"

namespace velnor::ocr {

inline constexpr const char* kOcrWindowLogTarget = "velnor_lib::commands::ocr_window";
inline constexpr const char* kOcrWindowLabel = "ocr";
inline constexpr int64_t kOcrBlurHideDelayMs = 150;
inline constexpr int64_t kOcrIdleDestroySeconds = 180;

// Makes sure the window exists (created hidden) and voids a pending idle destroy.
Outcome<> ensure_ocr_window(app::AppHandle& app);
// Shows, restores and focuses the window when it exists; nothing otherwise.
Outcome<> show_ocr_window(app::AppHandle& app);

// A capture of `region` (desktop pixels) is on its way to the window: the
// next show places the window beside it, on its monitor.
void remember_capture_region(app::AppHandle& app, const platform::Rect& region);
// Hides a shown window before the screen is captured, so that it is not
// frozen into the capture; true when it was shown.
bool hide_ocr_window_for_capture(app::AppHandle& app);
// A capture that ended without a region brings back the window it hid.
void show_ocr_window_after_cancelled_capture(app::AppHandle& app);

// Focus changes of the `ocr` window (UI thread).
void on_ocr_focus_changed(app::AppHandle& app, bool focused);
// After the blur delay: hides the window unless something voided the task.
void ocr_blur_auto_hide(app::AppHandle& app, uint64_t expected, bool pinned, bool auto_hide);
// Starts the idle-destroy timer, replacing a pending one.
void schedule_ocr_idle_destroy(app::AppHandle& app);
// When the timer fires: destroys the hidden, unfocused window unless voided
// or a screenshot session pends.
void ocr_idle_destroy(app::AppHandle& app, uint64_t expected);

// "[ocr-memory] phase=… root_pid=… …" of a snapshot.
std::string memory_checkpoint_line(const std::string& phase, const diagnostics::ProcessMemorySnapshot& snapshot);
// One "[ocr-memory]" line with the process tree's memory.
void log_memory_checkpoint(const std::string& phase);
void delayed_memory_checkpoint(app::AppHandle& app, const std::string& phase, int64_t delay_ms);

}  // namespace velnor::ocr
