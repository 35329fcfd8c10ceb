// Keeps the capsule out of the frozen monitor images: the first capture
// that starts hides a visible capsule, the last one that ends shows it again
// (without activating it), and a capsule that was hidden stays hidden.
#pragma once

#include <functional>
#include <string>

#include "app/app_handle.h"
#include "support/result.h"

namespace velnor::screenshot {

// Held by a capture from before the monitors are enumerated until they are
// captured; released at most once, on destruction when not before.
class CaptureMaskGuard {
 public:
  explicit CaptureMaskGuard(app::AppHandle& app) : app_(&app) {}
  CaptureMaskGuard(CaptureMaskGuard&& other) noexcept : app_(other.app_), released_(other.released_) {
    other.released_ = true;
  }
  CaptureMaskGuard& operator=(CaptureMaskGuard&&) = delete;
  ~CaptureMaskGuard();
  Outcome<> release();

 private:
  app::AppHandle* app_;
  bool released_ = false;
};

Result<CaptureMaskGuard> hide_capsule_for_capture(app::AppHandle& app);
Outcome<> release_capture_mask(CaptureMaskGuard& guard);
// Shows the capsule again and checks it is visible: four tries, 50 ms apart.
Outcome<> restore_capsule_after_capture(app::AppHandle& app);

// How a restore waits between its tries; tests replace it.
void set_capture_mask_wait(std::function<void(int ms)> wait);
// The mask's depth (captures holding it), for tests.
uint64_t capture_mask_depth();

}  // namespace velnor::screenshot
