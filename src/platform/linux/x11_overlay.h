// Native selection overlay windows on X11: one override-redirect window per
// monitor on a connection of its own, a shared-memory back buffer each, the
// keyboard grabbed on one of them, and a wait that an eventfd interrupts.
#pragma once

#include "platform/platform.h"

namespace velnor::platform {

class X11Overlays final : public Overlays {
 public:
  Result<std::unique_ptr<OverlayWindows>> open(const std::vector<Rect>& monitors) override;
};

}  // namespace velnor::platform
