// The pointer and window frames read on a Display connection of their own,
// so that a drag loop on its own thread never touches the toolkit's
// connection: XQueryPointer for the position and the primary button, the
// window's top-level frame (the window manager's, when it has one) for the
// outer rectangle.
#pragma once

#include <memory>
#include <mutex>

#include "platform/platform.h"

typedef struct _XDisplay Display;

namespace velnor::platform {

class X11Pointer final : public Pointer {
 public:
  // Opens its own connection to the display; nullptr when there is none.
  static std::unique_ptr<X11Pointer> open(const char* display_name = nullptr);
  ~X11Pointer() override;
  Result<Point> position() override;
  Result<bool> primary_button_down() override;
  Result<Rect> window_frame(uint64_t native_handle) override;

 private:
  explicit X11Pointer(Display* display) : display_(display) {}
  Display* display_;
  std::mutex mutex_;
};

}  // namespace velnor::platform
