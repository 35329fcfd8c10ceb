/*
 * Enlarges images whose shorter side is under 60 pixels by a whole factor, and returns that factor
 * beside the new pixels; larger or empty images yield nothing and are left to the caller.
 */
#include "commands/ocr/ocr_shared.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "logging/logging.h"
#include "support/lanczos.h"

namespace velnor::ocr {
namespace {

uint32_t saturating_mul(uint32_t a, uint32_t b) {
  uint64_t p = uint64_t{a} * b;
  return p > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(p);
}

}  // namespace

uint32_t upscale_factor(uint32_t min_side) {
  if (min_side == 0 || min_side >= 60) return 1;
  // Rounds 60 / min_side up and caps it at 3: 40 gives 99 / 40 = 2, 25 gives 84 / 25 = 3, and 10
  // would give 6. The zero test above also keeps this division defined.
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
  platform::RgbaImage out;
  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  // With no source pixels or an empty target the filter is skipped; the zero-filled buffer still
  // has four bytes for each requested pixel.
  if (image.width <= 0 || image.height <= 0 || width == 0 || height == 0) {
    out.rgba.resize(size_t{width} * height * 4);
    return out;
  }
  out.rgba = image::resize_lanczos3(image.rgba, static_cast<uint32_t>(image.width),
                                    static_cast<uint32_t>(image.height), width, height);
  return out;
}

}  // namespace velnor::ocr
