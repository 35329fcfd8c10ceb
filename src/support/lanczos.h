// Resampling of RGBA images with the Lanczos filter of radius 3 (separable:
// rows, then columns), the one resampler of the program's image work.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor::image {

// `rgba` holds width * height * 4 bytes; answers new_width * new_height * 4.
std::vector<uint8_t> resize_lanczos3(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                                     uint32_t new_width, uint32_t new_height);

}  // namespace velnor::image
