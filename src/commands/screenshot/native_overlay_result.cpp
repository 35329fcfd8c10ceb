/*
 * Ends a native capture once its overlay has reported or has gone away without reporting. A
 * selected rectangle is cropped by session id, remembered as the OCR region and announced; the
 * other outcomes end in a cancel event, which carries an error text unless the user cancelled. The
 * steps run in the order crop, clear, emit, and a clear or an emit that fails is logged without
 * stopping what follows.
 */
#include "commands/screenshot/native_overlay_result.h"

#include <chrono>

#include "commands/image_crop/image_crop.h"
#include "commands/ocr/ocr_window.h"
#include "commands/screenshot/capture_session.h"
#include "logging/logging.h"

namespace velnor::screenshot {
namespace {

// A failed clear goes to the log only, so the callers still send the event the web UI is waiting
// for.
void clear_logged(app::AppHandle& app, uint64_t session_id) {
  auto cleared = clear_pending_session(app, session_id);
  if (!cleared) {
    log::warn(kNativeLogTarget, "[ocr-timing] native_overlay.clear_pending_session failed session=" +
                                    std::to_string(session_id) + ": " + cleared.error());
  }
}

}  // namespace

// Shared ending for a failed overlay, a failed crop and a closed channel. The error text in the
// payload sets these apart from the user's own cancel.
void cancel_native_overlay(app::AppHandle& app, uint64_t session_id, const std::string& error) {
  clear_logged(app, session_id);
  auto emitted = app.emit(kEventCaptureCancel, json(CaptureCancelPayload{session_id, error}));
  if (!emitted) {
    log::warn(kNativeLogTarget, "[ocr-timing] native_overlay.emit_error_cancel failed session=" +
                                    std::to_string(session_id) + ": " + emitted.error());
  }
}

void handle_native_overlay_result(app::AppHandle& app, uint64_t session_id, std::optional<NativeOverlayResult> result,
                                  const std::string& closed_reason) {
  const std::string id = std::to_string(session_id);
  // No result means that the sending side went away without an answer. The capture is ended here,
  // since no other message will come through this channel.
  if (!result) {
    log::warn(kNativeLogTarget, "[ocr-timing] native_overlay.result channel closed: " + closed_reason);
    ocr::log_memory_checkpoint("screenshot_overlay.native.after_destroy");
    cancel_native_overlay(app, session_id, "native overlay result channel closed: " + closed_reason);
    return;
  }
  ocr::log_memory_checkpoint("screenshot_overlay.native.after_destroy");
  const std::string input = std::to_string(result->input_ms);
  switch (result->kind) {
    case NativeOverlayResult::Kind::Selected: {
      const auto& r = result->rect;
      log::info(kNativeLogTarget, "[ocr-timing] native_overlay.submit session=" + id + " rect=" +
                                      std::to_string(r.width) + "x" + std::to_string(r.height) + " virtual=(" +
                                      std::to_string(r.x) + ", " + std::to_string(r.y) + ") input=" + input + "ms");
      const auto t = std::chrono::steady_clock::now();
      // The crop is given only the session id and the rectangle, so it has to run while the
      // session is still stored. A failed crop leaves through the cancel path, which does the
      // clearing itself.
      auto path = image_crop::image_composite_crop_impl(app, session_id, r);
      if (!path) {
        cancel_native_overlay(app, session_id, "crop failed: " + path.error());
        return;
      }
      // Before the clear: a session cleared without a region brings back an OCR window it hid.
      ocr::remember_capture_region(app, {r.x, r.y, int32_t(r.width), int32_t(r.height)});
      clear_logged(app, session_id);
      auto emitted = app.emit(kEventCaptureDone, json(CaptureDonePayload{session_id, *path, r.width, r.height}));
      if (!emitted) {
        log::warn(kNativeLogTarget,
                  "[ocr-timing] native_overlay.emit_capture_done failed session=" + id + ": " + emitted.error());
      }
      // The time covers the crop, the remembered region, the clear and the emit.
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
      log::info(kNativeLogTarget, "[ocr-timing] native_overlay.submit_total session=" + id +
                                      " crop_emit=" + std::to_string(ms) + "ms status=ok");
      return;
    }
    case NativeOverlayResult::Kind::Cancelled: {
      log::info(kNativeLogTarget, "[ocr-timing] native_overlay.cancel session=" + id + " input=" + input + "ms");
      clear_logged(app, session_id);
      // nullopt as the error tells the receiver that the user cancelled and nothing failed.
      auto emitted = app.emit(kEventCaptureCancel, json(CaptureCancelPayload{session_id, std::nullopt}));
      if (!emitted) {
        log::warn(kNativeLogTarget,
                  "[ocr-timing] native_overlay.emit_cancel failed session=" + id + ": " + emitted.error());
      }
      return;
    }
    case NativeOverlayResult::Kind::Failed:
      log::warn(kNativeLogTarget, "[ocr-timing] native_overlay.failed session=" + id + " input=" + input +
                                      "ms error=" + result->message);
      cancel_native_overlay(app, session_id, result->message);
      return;
  }
}

}  // namespace velnor::screenshot
