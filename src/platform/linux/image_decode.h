// Decodes image files (PNG, ICO, JPEG, SVG and the other formats gdk-pixbuf
// has loaders for) into straight RGBA pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "support/result.h"

namespace velnor::platform {

struct RgbaImage {
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  int32_t width = 0;
  int32_t height = 0;
};

Result<RgbaImage> decode_image(const std::vector<uint8_t>& bytes);

}  // namespace velnor::platform
