// Helpers the recognition paths share: enlarging very small images before
// recognition, and the Lanczos-3 resize it uses.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/linux/image_decode.h"

namespace velnor::ocr {

inline constexpr const char* kOcrSharedLogTarget = "velnor_lib::commands::ocr_shared";

struct Upscaled {
  platform::RgbaImage image;
  uint32_t factor = 1;
};

// The factor for an image whose shorter side is `min_side`: 3 below 30, 2
// from 30 to 59, 1 (no enlargement) for 0 and from 60 on.
uint32_t upscale_factor(uint32_t min_side);
// A new image `factor` times larger when the shorter side is 1 to 59 pixels; nullopt otherwise.
std::optional<Upscaled> upscale_small_image(const platform::RgbaImage& image);
// Resamples straight RGBA pixels to the given size with the Lanczos filter of window 3.
platform::RgbaImage resize_lanczos3(const platform::RgbaImage& image, uint32_t width, uint32_t height);

}  // namespace velnor::ocr
