// QR-code detection: every QR code of an image file with its text and its
// box in the image's pixels. A direct read first; when it finds nothing and
// a cheap probe sees finder patterns, one retry on the image enlarged twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::qr_detect {

inline constexpr std::string_view kLogTarget = "velnor_lib::commands::qr_detect";

struct QrBox {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct QrCodeResult {
  std::string content;
  QrBox bbox;
};
void to_json(json& out, const QrCodeResult& r);

// "detect {path}: {error}" when the file cannot be read as an image.
Result<std::vector<QrCodeResult>> detect_qr_codes(const std::string& image_path);

// The stages on decoded pixels; `path_tag` says which one produced the result.
struct QrDetection {
  std::vector<QrCodeResult> codes;
  std::string path_tag;  // "direct", "no-qr", "upscale-retry"
};
QrDetection detect_in_pixels(const platform::RgbaImage& image);

}  // namespace velnor::qr_detect
