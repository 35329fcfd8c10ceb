// Turns a native overlay's one result into what the web UI waits for: a
// selection is cropped and announced with "ocr:capture:done"; a cancel, a
// failure, a failed crop or a result that never came end the capture with
// "ocr:capture:cancel". The session is cleared before either event.
#pragma once

#include <optional>
#include <string>

#include "app/app_handle.h"
#include "commands/screenshot/native_overlay.h"

namespace velnor::screenshot {

// `result` nullopt: the channel closed unsent (`closed_reason` says why).
void handle_native_overlay_result(app::AppHandle& app, uint64_t session_id, std::optional<NativeOverlayResult> result,
                                  const std::string& closed_reason = "sender dropped");
// Clears the session and emits the cancel event with the error.
void cancel_native_overlay(app::AppHandle& app, uint64_t session_id, const std::string& error);

}  // namespace velnor::screenshot
