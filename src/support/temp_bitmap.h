// Writes RGBA pixels as a BMP file in the private temporary folder: the one
// writer of the images that recognition paths and the clipboard import hand
// on as files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/result.h"

namespace velnor::temp {

// The BMP bytes: 14-byte file header, 108-byte BITMAPV4HEADER (32 bits,
// BI_BITFIELDS, sRGB), rows bottom-up, pixels blue, green, red, alpha.
std::string encode_bmp_v4(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height);

// "ocr-{tag}-{epoch ms}-{pid}.bmp" (a "-{n}" counter before ".bmp" when the
// name is taken), created exclusively (0600) in the private folder; `rgba`
// holds width * height * 4 bytes, rows top to bottom. Errors: "create {path}:
// {reason}" and "BMP encode: {reason}".
Result<std::filesystem::path> write_ocr_temp_bmp(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                                                 const std::string& tag);

}  // namespace velnor::temp
