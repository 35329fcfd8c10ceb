// Monitors from XRandR (virtual monitors included) with the desktop's work
// area, and the pointer from XQueryPointer.
#pragma once

#include <mutex>
#include <string>

#include "platform/platform.h"

typedef struct _XDisplay Display;

namespace velnor::platform {

class X11Screen final : public Screen {
 public:
  // Opens its own connection to the display; nullptr when there is none.
  static std::unique_ptr<X11Screen> open(const char* display_name = nullptr);
  ~X11Screen() override;
  std::vector<Monitor> monitors() const override;
  std::optional<Point> cursor_position() const override;

 private:
  explicit X11Screen(Display* display) : display_(display) {}
  Display* display_;
  mutable std::mutex mutex_;
};

}  // namespace velnor::platform
