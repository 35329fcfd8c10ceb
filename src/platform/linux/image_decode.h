// Decodes image files (PNG, ICO, JPEG, SVG and the other formats gdk-pixbuf
// has loaders for) into straight RGBA pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "support/result.h"

namespace velnor::platform {

Result<RgbaImage> decode_image(const std::vector<uint8_t>& bytes);

}  // namespace velnor::platform
