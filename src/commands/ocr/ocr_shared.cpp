#include "commands/ocr/ocr_shared.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "logging/logging.h"

namespace velnor::ocr {
namespace {

double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  const double pi_x = M_PI * x;
  return 3.0 * std::sin(pi_x) * std::sin(pi_x / 3.0) / (pi_x * pi_x);
}

struct Tap {
  int first = 0;
  std::vector<double> weights;
};

// The source samples and weights of every destination sample along one axis.
std::vector<Tap> taps(uint32_t src, uint32_t dst) {
  std::vector<Tap> out(dst);
  const double ratio = static_cast<double>(src) / dst;
  const double support = 3.0 * std::max(ratio, 1.0);
  const double scale = std::max(ratio, 1.0);
  for (uint32_t i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * ratio;
    int first = std::max(0, static_cast<int>(std::floor(centre - support)));
    int last = std::min(static_cast<int>(src) - 1, static_cast<int>(std::ceil(centre + support)));
    Tap& tap = out[i];
    tap.first = first;
    double sum = 0;
    for (int s = first; s <= last; ++s) {
      double w = lanczos3((s + 0.5 - centre) / scale);
      tap.weights.push_back(w);
      sum += w;
    }
    if (sum != 0) {
      for (double& w : tap.weights) w /= sum;
    }
  }
  return out;
}

uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

uint32_t saturating_mul(uint32_t a, uint32_t b) {
  uint64_t p = uint64_t{a} * b;
  return p > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(p);
}

}  // namespace

uint32_t upscale_factor(uint32_t min_side) {
  if (min_side == 0 || min_side >= 60) return 1;
  return std::min<uint32_t>((min_side + 59) / min_side, 3);
}

std::optional<Upscaled> upscale_small_image(const platform::RgbaImage& image) {
  auto w = static_cast<uint32_t>(std::max(image.width, 0));
  auto h = static_cast<uint32_t>(std::max(image.height, 0));
  uint32_t f = upscale_factor(std::min(w, h));
  if (f == 1) return std::nullopt;
  uint32_t nw = saturating_mul(w, f), nh = saturating_mul(h, f);
  log::debug(kOcrSharedLogTarget, "[ocr] upscale " + std::to_string(w) + "x" + std::to_string(h) + " → " +
                                      std::to_string(nw) + "x" + std::to_string(nh) + " (×" + std::to_string(f) + ")");
  return Upscaled{resize_lanczos3(image, nw, nh), f};
}

platform::RgbaImage resize_lanczos3(const platform::RgbaImage& image, uint32_t width, uint32_t height) {
  const auto sw = static_cast<uint32_t>(image.width), sh = static_cast<uint32_t>(image.height);
  platform::RgbaImage out;
  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  out.rgba.resize(size_t{width} * height * 4);
  if (sw == 0 || sh == 0 || width == 0 || height == 0) return out;
  // Horizontal pass into doubles, then the vertical pass into bytes.
  auto across = taps(sw, width);
  std::vector<double> mid(size_t{width} * sh * 4);
  for (uint32_t y = 0; y < sh; ++y) {
    const uint8_t* row = image.rgba.data() + size_t{y} * sw * 4;
    double* dst = mid.data() + size_t{y} * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const Tap& tap = across[x];
      double acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < tap.weights.size(); ++k) {
        const uint8_t* p = row + size_t(tap.first + static_cast<int>(k)) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * tap.weights[k];
      }
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = acc[c];
    }
  }
  auto down = taps(sh, height);
  for (uint32_t y = 0; y < height; ++y) {
    const Tap& tap = down[y];
    uint8_t* dst = out.rgba.data() + size_t{y} * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < tap.weights.size(); ++k) {
        const double* p = mid.data() + (size_t(tap.first + static_cast<int>(k)) * width + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * tap.weights[k];
      }
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = to_byte(acc[c]);
    }
  }
  return out;
}

}  // namespace velnor::ocr
