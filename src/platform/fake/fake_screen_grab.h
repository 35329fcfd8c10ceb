// Screen reads of the platform double: every area reads as white pixels;
// reads are counted and can be made to fail.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velnor::platform {

class FakeScreenGrab final : public ScreenGrab {
 public:
  Result<ScreenPixels> grab(const Rect& area) override {
    grabs_.fetch_add(1);
    {
      std::lock_guard lock(mutex_);
      areas_.push_back(area);
      if (failure_) return fail(*failure_);
    }
    if (area.width <= 0 || area.height <= 0) return fail(std::string("area lies outside the screen"));
    ScreenPixels out;
    out.width = static_cast<uint32_t>(area.width);
    out.height = static_cast<uint32_t>(area.height);
    out.rgba.assign(size_t{out.width} * out.height * 4, 255);
    return out;
  }
  void set_failure(std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  int grabs() const { return grabs_.load(); }
  std::vector<Rect> areas() const {
    std::lock_guard lock(mutex_);
    return areas_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<Rect> areas_;
  std::atomic<int> grabs_{0};
};

}  // namespace velnor::platform
