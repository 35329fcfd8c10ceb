// States of the screenshot overlay: the one pending capture session (every
// monitor frozen at one moment) and the overlay's idle clean-up timer.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/json.h"

namespace velnor::screenshot {

inline constexpr std::string_view kLogTarget = "velnor_lib::commands::screenshot";

// One captured monitor; its rectangle on the desktop is (monitor_x,
// monitor_y, width, height) in physical pixels.
struct ScreenshotMonitor {
  std::string path;   // the monitor's JPEG
  uint64_t index = 0; // position in the monitor enumeration
  uint32_t width = 0;
  uint32_t height = 0;
  float dpi = 1.0f;   // device pixels per page pixel of the overlay page
  int32_t monitor_x = 0;
  int32_t monitor_y = 0;
};
void to_json(json& out, const ScreenshotMonitor& m);

struct ScreenshotSession {
  std::vector<ScreenshotMonitor> monitors;
  std::vector<platform::SharedRgbaImage> images;  // one per monitor, same order
  uint64_t session_id = 0;
  uint64_t initial_active_index = 0;
};
// {"session_id", "initial_active_index", "monitors"}; the images stay out.
void to_json(json& out, const ScreenshotSession& s);

struct PendingScreenshotState {
  std::mutex mutex;
  std::optional<ScreenshotSession> session;
};

// Timer of the overlay's idle clean-up task, when one is pending.
struct OverlayCleanupState {
  std::mutex mutex;
  std::optional<uint64_t> timer_id;
};

// Payload of "ocr:capture:done".
struct CaptureDonePayload {
  uint64_t session_id = 0;
  std::string cropped_path;
  uint32_t crop_width = 0;
  uint32_t crop_height = 0;
};
void to_json(json& out, const CaptureDonePayload& p);

// Payload of "ocr:capture:cancel"; no error: the user cancelled.
struct CaptureCancelPayload {
  uint64_t session_id = 0;
  std::optional<std::string> error;
};
void to_json(json& out, const CaptureCancelPayload& p);

inline constexpr const char* kEventCaptureDone = "ocr:capture:done";
inline constexpr const char* kEventCaptureCancel = "ocr:capture:cancel";
inline constexpr const char* kEventOverlayReload = "ocr:overlay:reload";

}  // namespace velnor::screenshot
