// Monitors from XRandR (virtual monitors included) with the desktop's work
// area, and the pointer from XQueryPointer.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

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
  // Through MIT-SHM (one segment per monitor size, reused), plain XGetImage
  // where the server has no shared memory for this client. Captures from
  // several threads share the connection under one lock; each image is
  // allocated before it is taken.
  Result<SharedRgbaImage> capture(const Monitor& monitor) const override;
  // The same reader for a part of the desktop (one segment per area size).
  Result<SharedRgbaImage> capture_area(const Rect& area) const override;

  struct ShmGrab;

 private:
  explicit X11Screen(Display* display);
  // Both fill `out`, which has the area's size.
  Result<SharedRgbaImage> capture_locked(const Rect& r, std::shared_ptr<RgbaImage> out) const;
  Result<SharedRgbaImage> capture_plain(const Rect& r, std::shared_ptr<RgbaImage> out) const;
  Display* display_;
  mutable bool shm_ = false;
  mutable std::mutex mutex_;
  mutable std::map<std::pair<int32_t, int32_t>, std::unique_ptr<ShmGrab>> grabs_;
};

}  // namespace velnor::platform
