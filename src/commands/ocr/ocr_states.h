// States of the OCR window.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/platform.h"

namespace velnor::ocr {

struct OcrPinned {
  std::atomic<bool> pinned{false};
};

struct OcrAutoHide {
  std::atomic<bool> enabled{false};
};

struct OcrBlurVersion {
  std::atomic<uint64_t> value{0};
};

struct OcrIdleDestroyVersion {
  std::atomic<uint64_t> value{0};
};

// Timer of the OCR window's idle-destroy task, when one is pending.
struct OcrIdleCleanupState {
  std::mutex mutex;
  std::optional<uint64_t> timer_id;
};

// Whether the focus handler of the `ocr` window is registered (once per process).
struct OcrWindowHandlerState {
  std::atomic<bool> installed{false};
};

// The desktop region of the capture the OCR window is about to show; the
// next show places the window beside it and forgets it.
struct OcrPlacementState {
  std::mutex mutex;
  std::optional<platform::Rect> region;
  // The window was shown when a capture began and was hidden for it.
  bool hidden_for_capture = false;
};

}  // namespace velnor::ocr
