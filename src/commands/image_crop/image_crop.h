// The composite crop: a rectangle of the virtual desktop cut out of the
// frozen monitor images of the pending capture session into one 24-bit BMP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "commands/screenshot/screenshot_states.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::image_crop {

inline constexpr std::string_view kLogTarget = "velnor_lib::commands::image_crop";

struct VirtualRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};
// From {x, y, width, height} or [x, y, width, height].
Result<VirtualRect> virtual_rect_from_json(const json& j);

// Writes "ocr-{epoch ms}-…-cropped.bmp" in the private temporary folder and
// answers its path. The session stays as it is.
Result<std::string> image_composite_crop_impl(app::AppHandle& app, uint64_t session_id, const VirtualRect& rect);

// The pixels of the rectangle from the session, black where no monitor
// lies; "INVALID_REGION" when it is empty, meets no monitor or is larger than
// the desktop's bounding box.
struct CropPixels {
  platform::RgbaImage image;
  size_t monitors_copied = 0;
};
Result<CropPixels> composite_pixels(const screenshot::ScreenshotSession& session, const VirtualRect& rect);

// An uncompressed 24-bit BMP (bottom-up rows, padded to 4 bytes).
Outcome<> write_bmp24(const std::string& path, const platform::RgbaImage& image);

}  // namespace velnor::image_crop
