#include "support/temp_bitmap.h"

#include <fstream>

#include "support/temp_files.h"

namespace velnor::temp {
namespace {

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

Result<std::filesystem::path> write_temp_bitmap(const std::string& tag, const std::vector<uint8_t>& rgba,
                                                uint32_t width, uint32_t height) {
  uint64_t pixel_bytes = uint64_t{width} * height * 4;
  if (width == 0 || height == 0 || pixel_bytes > rgba.size() || pixel_bytes > 0x7FFF0000) {
    return fail("bitmap dimensions invalid: " + std::to_string(width) + "x" + std::to_string(height));
  }
  std::string file;
  file.reserve(54 + pixel_bytes);
  file += "BM";
  put32(file, static_cast<uint32_t>(54 + pixel_bytes));
  put32(file, 0);
  put32(file, 54);
  put32(file, 40);  // BITMAPINFOHEADER
  put32(file, width);
  put32(file, static_cast<uint32_t>(-static_cast<int32_t>(height)));  // negative: rows top to bottom
  put16(file, 1);
  put16(file, 32);
  put32(file, 0);  // uncompressed
  put32(file, static_cast<uint32_t>(pixel_bytes));
  put32(file, 2835);
  put32(file, 2835);
  put32(file, 0);
  put32(file, 0);
  for (uint64_t i = 0; i < pixel_bytes; i += 4) {
    file.push_back(static_cast<char>(rgba[i + 2]));
    file.push_back(static_cast<char>(rgba[i + 1]));
    file.push_back(static_cast<char>(rgba[i]));
    file.push_back(static_cast<char>(rgba[i + 3]));
  }
  auto path = create_temp_file("ocr-" + tag + "-", ".bmp");
  if (!path) return fail("failed to create temp bitmap: " + path.error());
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  if (!out) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    return fail("failed to write temp bitmap: " + path->string());
  }
  return *path;
}

}  // namespace velnor::temp
