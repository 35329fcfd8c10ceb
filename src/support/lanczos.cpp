/*
 * Resizes in two passes that share one weight builder: each source row is first brought to the new
 * width, then the columns of that float buffer to the new height. The weights depend only on the
 * position along an axis, so they are computed once per axis and reused for each row or column.
 */
#include "support/lanczos.h"

#include <algorithm>
#include <cmath>

namespace velnor::image {
namespace {

constexpr double kRadius = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = M_PI * x;
  return std::sin(px) / px;
}

double lanczos(double x) { return std::abs(x) < kRadius ? sinc(x) * sinc(x / kRadius) : 0.0; }

// For each output position: the first source index and the normalised weights.
struct Taps {
  std::vector<int> first;
  std::vector<std::vector<float>> weights;
};

Taps make_taps(uint32_t src, uint32_t dst) {
  Taps t;
  const double scale = double(src) / double(dst);
  // From 100 to 50 pixels the scale is 2 and the support 6: output 10 has its centre at 21 and
  // takes sources 15 to 27. Source 27 lies 3.25 filter units away and gets weight 0.
  const double support = kRadius * std::max(scale, 1.0);  // widened when shrinking
  const double filter_scale = std::max(scale, 1.0);
  t.first.resize(dst);
  t.weights.resize(dst);
  for (uint32_t i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * scale;
    const int lo = std::max(0, int(std::floor(center - support)));
    const int hi = std::min(int(src) - 1, int(std::ceil(center + support)));
    double sum = 0;
    std::vector<float> w;
    for (int s = lo; s <= hi; ++s) {
      double v = lanczos((s + 0.5 - center) / filter_scale);
      w.push_back(float(v));
      sum += v;
    }
    // Dividing by the sum keeps a flat colour unchanged, also at the borders where the window is
    // cut short.
    if (sum != 0) {
      for (auto& v : w) v = float(v / sum);
    }
    t.first[i] = lo;
    t.weights[i] = std::move(w);
  }
  return t;
}

// The filter has negative lobes, so sums near sharp edges can fall below 0 or above 255.
uint8_t clamp_byte(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

std::vector<uint8_t> resize_lanczos3(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                                     uint32_t new_width, uint32_t new_height) {
  // A zero size would otherwise divide by zero or leave no source to sample.
  if (width == 0 || height == 0 || new_width == 0 || new_height == 0) return {};
  const Taps horizontal = make_taps(width, new_width);
  const Taps vertical = make_taps(height, new_height);
  // Floats keep overshoot and fractions between the passes, so rounding happens once, at the end.
  std::vector<float> rows(size_t(new_width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = rgba.data() + size_t(y) * width * 4;
    float* dst = rows.data() + size_t(y) * new_width * 4;
    for (uint32_t x = 0; x < new_width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const auto& w = horizontal.weights[x];
      const uint8_t* p = src + size_t(horizontal.first[x]) * 4;
      for (size_t k = 0; k < w.size(); ++k, p += 4) {
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
      }
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = acc[c];
    }
  }
  std::vector<uint8_t> out(size_t(new_width) * new_height * 4);
  for (uint32_t y = 0; y < new_height; ++y) {
    const auto& w = vertical.weights[y];
    uint8_t* dst = out.data() + size_t(y) * new_width * 4;
    // Counts bytes, not pixels: stepping by whole rows stays within the same channel.
    for (uint32_t x = 0; x < new_width * 4; ++x) {
      float acc = 0;
      for (size_t k = 0; k < w.size(); ++k) acc += w[k] * rows[(size_t(vertical.first[y]) + k) * new_width * 4 + x];
      dst[x] = clamp_byte(acc);
    }
  }
  return out;
}

}  // namespace velnor::image
