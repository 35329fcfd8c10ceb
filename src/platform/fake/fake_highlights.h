// Outline windows of the platform double: what they were asked to do, in order
// ("show x,y WxH", "hide", "exclude", "include"), and whether one is on screen.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velnor::platform {

class FakeHighlights final : public HighlightSurfaces {
 public:
  Result<std::unique_ptr<HighlightSurface>> create() override;
  std::vector<std::string> calls() const;
  // Shown and not excluded from captures: what a screen capture would see.
  bool outline_visible() const;
  Rect last_frame() const;
  // Makes every exclusion request fail with `message` (empty: succeed).
  void fail_exclusion(std::string message);
  void record(std::string call);

 private:
  friend class FakeHighlightSurface;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool shown_ = false;
  bool excluded_ = false;
  Rect last_frame_{};
  std::string exclusion_failure_;
};

}  // namespace velnor::platform
