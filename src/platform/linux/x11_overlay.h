// Native selection overlay windows on X11: one override-redirect window per
// monitor on a connection of its own, a shared-memory back buffer each, the
// keyboard grabbed on one of them, and a wait that an eventfd interrupts.
// The connection and the back buffers are made at the first capture and
// kept for the next one while the monitor layout stays the same (about 8 MB
// a 1920 x 1080 monitor).
#pragma once

#include <memory>

#include "platform/platform.h"

namespace velnor::platform {

class X11Overlays final : public Overlays {
 public:
  X11Overlays();
  ~X11Overlays() override;
  Result<std::unique_ptr<OverlayWindows>> open(const std::vector<Rect>& monitors) override;
  // Makes the connection and back buffers for this layout and has their
  // pages faulted in, here and in the X server.
  void prepare(const std::vector<Rect>& monitors) override;

  class SurfaceSlot;

 private:
  std::shared_ptr<SurfaceSlot> slot_;  // shared with the open windows, which may outlive this
};

}  // namespace velnor::platform
