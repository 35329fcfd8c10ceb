/*
 * Looks for the square corner marks of QR codes in a grey image and estimates from their number
 * how many codes there are. The image is split into dark and light, each row is cut into runs, and
 * five neighbouring runs in the right proportions make a candidate. A candidate counts only if the
 * column through its centre shows the same proportions, and rows that cross a mark already found
 * add nothing.
 */
#include "commands/qr_detect/finder_probe.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velnor::qr_detect {
namespace {

// Five runs in the 1:1:3:1:1 ratio, with half a module of slack per run.
bool ratio_fits(const std::array<int, 5>& runs) {
  int total = 0;
  for (int r : runs) {
    if (r == 0) return false;
    total += r;
  }
  // Seven modules need at least one pixel each.
  if (total < 7) return false;
  // Runs 4, 4, 12, 4, 4 total 28, so module is 4 and slack 2.5: with that total, outer runs from 2
  // to 6 pass and a middle run from 5 to 19.
  const double module = total / 7.0, slack = module / 2.0 + 0.5;
  return std::abs(module - runs[0]) < slack && std::abs(module - runs[1]) < slack &&
         std::abs(3 * module - runs[2]) < 3 * slack && std::abs(module - runs[3]) < slack &&
         std::abs(module - runs[4]) < slack;
}

// Runs around (x, y) along the column; the centre of the middle run, or -1.
double check_column(const std::vector<uint8_t>& dark, int32_t w, int32_t h, int32_t x, int32_t y, int max_run) {
  auto at = [&](int32_t yy) { return dark[size_t(yy) * size_t(w) + size_t(x)] != 0; };
  if (!at(y)) return -1;
  std::array<int, 5> runs{};
  // Walks up from y, then down from y + 1 so that y is counted once. The outer four runs stop just
  // past max_run; a longer light run leaves the dark run beyond it at 0, which ratio_fits rejects.
  int32_t i = y;
  while (i >= 0 && at(i)) ++runs[2], --i;
  while (i >= 0 && !at(i) && runs[1] <= max_run) ++runs[1], --i;
  while (i >= 0 && at(i) && runs[0] <= max_run) ++runs[0], --i;
  i = y + 1;
  while (i < h && at(i)) ++runs[2], ++i;
  while (i < h && !at(i) && runs[3] <= max_run) ++runs[3], ++i;
  while (i < h && at(i) && runs[4] <= max_run) ++runs[4], ++i;
  if (!ratio_fits(runs)) return -1;
  // i is now one past the lowest run. With i = 30, outer runs of 4 and a middle run of 12, the
  // middle ends at 22 and its centre is 16.
  return double(i - runs[4] - runs[3]) - runs[2] / 2.0;
}

}  // namespace

std::vector<FinderPattern> find_finder_patterns(const std::vector<uint8_t>& grey, int32_t w, int32_t h) {
  std::vector<FinderPattern> found;
  if (w <= 0 || h <= 0 || grey.size() < size_t(w) * size_t(h)) return found;
  // Dark is below the middle of the image's range: codes are printed dark on light.
  uint8_t lo = 255, hi = 0;
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
    lo = std::min(lo, grey[i]);
    hi = std::max(hi, grey[i]);
  }
  if (hi - lo < 32) return found;  // no contrast, no code
  // Rounded up, so 0 and 255 give 128. The contrast test above ensures that both dark and light
  // pixels exist.
  const uint8_t threshold = uint8_t((int(lo) + int(hi) + 1) / 2);
  std::vector<uint8_t> dark(size_t(w) * size_t(h));
  for (size_t i = 0; i < dark.size(); ++i) dark[i] = grey[i] < threshold ? 1 : 0;
  struct Run {
    bool dark;
    int32_t start;
    int32_t length;
  };
  std::vector<Run> runs;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = dark.data() + size_t(y) * size_t(w);
    runs.clear();
    for (int32_t x = 0; x < w; ++x) {
      if (runs.empty() || runs.back().dark != bool(row[x])) {
        runs.push_back({bool(row[x]), x, 1});
      } else {
        ++runs.back().length;
      }
    }
    // Neighbouring runs alternate, so five that start dark are dark, light, dark, light, dark.
    for (size_t i = 0; i + 5 <= runs.size(); ++i) {
      if (!runs[i].dark) continue;
      std::array<int, 5> five{};
      for (int k = 0; k < 5; ++k) five[size_t(k)] = runs[i + size_t(k)].length;
      if (!ratio_fits(five)) continue;
      const int total = five[0] + five[1] + five[2] + five[3] + five[4];
      const int32_t cx = runs[i + 2].start + runs[i + 2].length / 2;
      const double cy = check_column(dark, w, h, cx, y, total);
      if (cy < 0) continue;
      const double module = total / 7.0;
      bool known = false;
      // Many rows cross the same mark; a centre within two modules on both axes is taken as known,
      // and the first one found is kept.
      for (const auto& f : found) {
        if (std::abs(f.x - cx) <= module * 2 && std::abs(f.y - cy) <= module * 2) known = true;
      }
      if (!known) found.push_back({double(cx), cy, module});
    }
  }
  return found;
}

size_t count_code_grids(const std::vector<FinderPattern>& patterns) {
  if (patterns.size() < 2) return 0;
  // A QR code has three such marks, so the count is divided by three and rounded up: 2 or 3 marks
  // give 1 code, 4 to 6 give 2. A single mark is not enough.
  return (patterns.size() + 2) / 3;
}

}  // namespace velnor::qr_detect
