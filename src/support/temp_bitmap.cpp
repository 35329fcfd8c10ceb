/*
 * Builds a complete BMP in memory and writes it to a newly created file in the run's temporary
 * folder. The folder and the image size are checked before a file is created, so a refused image
 * leaves nothing on disk. The encoder does no checks of its own and relies on its caller for a
 * large enough buffer.
 */
#include "support/temp_bitmap.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "paths/storage_layout.h"
#include "support/temp_files.h"

namespace velnor::temp {
namespace {

// Also the offset of the first pixel: 122 bytes.
constexpr uint32_t kHeadersSize = 14 + 108;

// Shifting out the low byte first gives the little-endian order BMP needs on any machine.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t epoch_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

Outcome<> write_all(int fd, const std::string& bytes) {
  constexpr size_t kChunk = 8192;
  // A short write moves `done` on by what was accepted, and the next pass sends the rest.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, std::min(kChunk, bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(storage::os_error_text(errno));
    done += static_cast<size_t>(n);
  }
  return ok_status();
}

}  // namespace

std::string encode_bmp_v4(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
  // Rows need no padding, as 4 bytes a pixel already meets BMP's 4-byte row alignment: 2 x 3
  // pixels take 24 bytes, the file 146.
  uint64_t pixel_bytes = uint64_t{width} * height * 4;
  std::string file;
  file.reserve(kHeadersSize + pixel_bytes);
  file += "BM";
  put32(file, static_cast<uint32_t>(kHeadersSize + pixel_bytes));
  put32(file, 0);
  put32(file, kHeadersSize);
  put32(file, 108);  // BITMAPV4HEADER
  put32(file, width);
  put32(file, height);  // positive: rows bottom-up
  put16(file, 1);
  put16(file, 32);
  put32(file, 3);  // BI_BITFIELDS
  put32(file, static_cast<uint32_t>(pixel_bytes));
  put32(file, 0);
  put32(file, 0);
  put32(file, 0);
  put32(file, 0);
  // Masks for red, green, blue and alpha within a little-endian word; they must match the byte
  // order pushed in the pixel loop below.
  put32(file, 0x00FF0000);
  put32(file, 0x0000FF00);
  put32(file, 0x000000FF);
  put32(file, 0xFF000000);
  put32(file, 0x73524742);  // LCS_sRGB
  for (int i = 0; i < 9 + 3; ++i) put32(file, 0);  // end points, gamma
  // The test comes before the decrement, so the unsigned counter runs from height - 1 down to 0
  // and a height of 0 writes no rows.
  for (uint32_t row = height; row-- > 0;) {
    const uint8_t* p = rgba.data() + uint64_t{row} * width * 4;
    for (uint32_t x = 0; x < width; ++x, p += 4) {
      file.push_back(static_cast<char>(p[2]));
      file.push_back(static_cast<char>(p[1]));
      file.push_back(static_cast<char>(p[0]));
      file.push_back(static_cast<char>(p[3]));
    }
  }
  return file;
}

Result<std::filesystem::path> write_ocr_temp_bmp(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                                                 const std::string& tag) {
  auto dir = ensure_run_temp_dir();
  std::string stem = "ocr-" + tag + "-" + std::to_string(epoch_ms()) + "-" + std::to_string(getpid());
  // `dir` holds no path on failure, so the message builds the intended one from run_temp_dir().
  if (!dir) return fail("create " + (run_temp_dir() / (stem + ".bmp")).string() + ": " + dir.error());
  uint64_t pixel_bytes = uint64_t{width} * height * 4;
  // The encoder indexes the buffer unchecked, and the BMP size field has only 32 bits. A buffer
  // larger than needed is accepted.
  if (pixel_bytes > rgba.size() || kHeadersSize + pixel_bytes > 0xFFFFFFFFull) {
    return fail("BMP encode: image of " + std::to_string(width) + "x" + std::to_string(height) +
                " does not match its pixel buffer");
  }
  std::filesystem::path path;
  int fd = -1;
  // Tries the plain name, then "-1" up to "-999". O_EXCL makes a taken name fail with EEXIST
  // instead of overwriting that file; another error ends the search at once.
  for (int n = 0; n < 1000 && fd < 0; ++n) {
    path = *dir / (n == 0 ? stem + ".bmp" : stem + "-" + std::to_string(n) + ".bmp");
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail("create " + path.string() + ": " + storage::os_error_text(errno));
  }
  if (fd < 0) return fail("create " + path.string() + ": " + storage::os_error_text(EEXIST));
  auto written = write_all(fd, encode_bmp_v4(rgba, width, height));
  ::close(fd);
  if (!written) return fail("BMP encode: " + written.error());
  return path;
}

}  // namespace velnor::temp
