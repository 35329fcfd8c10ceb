// States of the screenshot overlay.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace velnor::screenshot {

struct CaptureSession {
  uint64_t session_id = 0;
  uint32_t initial_active_index = 0;
  velnor::json monitors = velnor::json::array();
};

struct PendingScreenshotState {
  std::mutex mutex;
  std::optional<CaptureSession> session;
};

// Timer of the overlay's idle clean-up task, when one is pending.
struct OverlayCleanupState {
  std::mutex mutex;
  std::optional<uint64_t> timer_id;
};

}  // namespace velnor::screenshot
