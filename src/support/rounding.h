// Conversions of fractional pixel values into 32-bit integers.
#pragma once

#include <cstdint>

namespace velnor {

// Rounds half away from zero into a signed 32-bit integer, saturating at its
// limits; a value that is not a number becomes 0.
int32_t round_to_i32(double value);
// Truncates toward zero into a signed 32-bit integer, with the same saturation.
int32_t truncate_to_i32(double value);

}  // namespace velnor
