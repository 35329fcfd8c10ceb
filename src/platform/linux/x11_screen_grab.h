// Screen pixels read from the root window (XGetImage) on a connection of its own.
#pragma once

#include <memory>
#include <mutex>

#include "platform/platform.h"

typedef struct _XDisplay Display;

namespace velnor::platform {

class X11ScreenGrab final : public ScreenGrab {
 public:
  // nullptr when there is no display.
  static std::unique_ptr<X11ScreenGrab> open(const char* display_name = nullptr);
  ~X11ScreenGrab() override;
  Result<ScreenPixels> grab(const Rect& area) override;

 private:
  explicit X11ScreenGrab(Display* display) : display_(display) {}
  Display* display_;
  std::mutex mutex_;
};

}  // namespace velnor::platform
