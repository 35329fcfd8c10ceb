/*
 * Rounds or truncates while still in double, then narrows through one shared saturating step.
 */
#include "support/rounding.h"

#include <cmath>
#include <limits>

namespace velnor {
namespace {

int32_t saturate_double(double v) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // These tests must precede the cast: converting NaN or an out-of-range double to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(kMin)) return kMin;
  if (v >= static_cast<double>(kMax)) return kMax;
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t round_to_i32(double value) { return saturate_double(std::round(value)); }

int32_t truncate_to_i32(double value) { return saturate_double(std::trunc(value)); }

}  // namespace velnor
