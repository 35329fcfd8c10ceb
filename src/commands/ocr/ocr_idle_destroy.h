// The OCR window's idle destroy (180 s after it was left hidden) and the
// memory checkpoints logged around heavy windows.
#pragma once

#include <string>

#include "app/app_handle.h"
#include "diagnostics/process_memory.h"

namespace velnor::ocr {

inline constexpr std::string_view kOcrWindowLogTarget = "velnor_lib::commands::ocr_window";
inline constexpr int64_t kOcrIdleDestroyMs = 180'000;

// "[ocr-memory] phase=… root_pid=… …" of a snapshot.
std::string memory_checkpoint_line(const std::string& phase, const diagnostics::ProcessMemorySnapshot& snapshot);
// Logs the memory of the process tree under the phase name.
void log_memory_checkpoint(const std::string& phase);
// The checkpoint `delay_ms` from now.
void delayed_memory_checkpoint(app::AppHandle& app, const std::string& phase, int64_t delay_ms);

// Arms the idle destroy of the "ocr" window; an earlier one is cancelled.
void schedule_ocr_idle_destroy(app::AppHandle& app);
// The armed task: destroys the window when it is still hidden, unfocused,
// no screenshot session is pending and no one voided the captured version.
void ocr_idle_destroy(app::AppHandle& app, uint64_t captured_version);

}  // namespace velnor::ocr
