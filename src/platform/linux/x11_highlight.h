// The word highlight's outline window on X11: override-redirect (no window
// manager frame, never focused), pointer events pass through an empty XFixes
// input region, and an XShape bounding shape cut to the outline, so that it
// draws right with or without a compositor (ARGB visual when one runs).
// X11 has no capture exclusion: excluding unmaps the window until lifted.
#pragma once

#include "platform/platform.h"

namespace velnor::platform {

class X11Highlights final : public HighlightSurfaces {
 public:
  // Each outline window has its own display connection, owned by the calling thread.
  Result<std::unique_ptr<HighlightSurface>> create() override;
};

// The outline as premultiplied ARGB32 pixels (cairo's format), `width` x `height`.
Result<std::vector<uint32_t>> paint_highlight_pixels(int32_t width, int32_t height, const HighlightStyle& style);

}  // namespace velnor::platform
