// States of the OCR window.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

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

}  // namespace velnor::ocr
