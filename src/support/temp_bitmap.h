// Writes RGBA pixels as a BMP file in the private temporary folder: the form
// in which clipboard images reach the OCR import.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/result.h"

namespace velnor::temp {

// "ocr-{tag}-{unique}.bmp", 32 bits per pixel; `rgba` holds width * height * 4 bytes, rows top to bottom.
Result<std::filesystem::path> write_temp_bitmap(const std::string& tag, const std::vector<uint8_t>& rgba,
                                                uint32_t width, uint32_t height);

}  // namespace velnor::temp
