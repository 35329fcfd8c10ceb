// Pixels between the screen's layout (32-bit words 0xXXRRGGBB: blue, green,
// red, unused bytes on little-endian machines) and RGBA bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velnor::pixels {

// Swaps the red and blue bytes of `count` pixels and sets the fourth byte to
// 255: BGRX to RGBA and RGBA to BGRX alike. `src` and `dst` may be the same
// row, but must not overlap otherwise.
void swap_red_blue_opaque(const uint8_t* src, uint8_t* dst, size_t count);

}  // namespace velnor::pixels
