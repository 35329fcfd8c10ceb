// Decodes image files (PNG, ICO, JPEG, SVG and the other formats gdk-pixbuf
// has loaders for) into straight RGBA pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "support/result.h"

namespace velnor::platform {

// The most pixels an image may have: decoding a larger one would hold
// gigabytes, so it is refused from its declared size, before any pixel is
// decoded, with "the image is too large: {w}x{h} pixels (at most 100
// megapixels)".
inline constexpr uint64_t kMaxImagePixels = 100'000'000;

Result<RgbaImage> decode_image(const std::vector<uint8_t>& bytes);

}  // namespace velnor::platform
