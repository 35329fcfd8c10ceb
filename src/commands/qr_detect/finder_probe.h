// A cheap look for QR finder patterns (the three nested squares in a code's
// corners) that says whether an enlarged retry of the reader is worth it:
// dark-light-dark-light-dark runs of 1:1:3:1:1 on a row, confirmed on the
// column through their centre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velnor::qr_detect {

struct FinderPattern {
  double x = 0;
  double y = 0;
  double module = 0;  // estimated module size in pixels
};

// `grey` holds width * height bytes, rows top to bottom.
std::vector<FinderPattern> find_finder_patterns(const std::vector<uint8_t>& grey, int32_t width, int32_t height);

// Code-like grids among the patterns: a code has three; two that agree in
// module size count as one (the third may be hidden by a blur).
size_t count_code_grids(const std::vector<FinderPattern>& patterns);

}  // namespace velnor::qr_detect
