// Reads QR codes in up to two passes over the same pixels: ZXing on the image as it is, then, if
// that gave nothing and the finder probe counts a grid, ZXing on an enlarged copy whose boxes are
// scaled back. run_stages makes these choices and both public entry points go through it and
// sort_codes, so they agree on codes and order. detect_qr_codes adds file decoding and a timing
// line. The define must stand before the ZXing header, since it makes text() return UTF-8 in a
// std::string.
#define ZX_USE_UTF8 1
#include "commands/qr_detect/qr_detect.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "commands/qr_detect/finder_probe.h"
#include "logging/logging.h"
#include "platform/linux/image_decode.h"
#include "support/image_file.h"
#include "support/lanczos.h"

namespace velnor::qr_detect {
namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

template <class T>
T clamp_round(double v) {
  // std::clamp lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  // Clamped while still a double, because an out-of-range conversion is undefined too; for
  // uint32_t, -3.0 becomes 0. A double holds the limits of 32-bit types exactly.
  r = std::clamp(r, double(std::numeric_limits<T>::min()), double(std::numeric_limits<T>::max()));
  return T(r);
}

// `scale` is how many times larger `image` is than the picture the boxes must fit. With scale 2,
// corners from x 101 to 301 give x = round(50.5) = 51 and width = 200 / 2 = 100.
std::vector<QrCodeResult> read_codes(const platform::RgbaImage& image, double scale) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  // The view borrows the pixels and assumes rows of width * 4 bytes without padding. RGBX makes
  // ZXing skip the alpha byte.
  ZXing::ImageView view(image.rgba.data(), image.width, image.height, ZXing::ImageFormat::RGBX);
  std::vector<QrCodeResult> out;
  for (const auto& r : ZXing::ReadBarcodes(view, hints)) {
    if (!r.isValid()) continue;  // format and checksum errors count as nothing found
    // Started at the opposite extremes so the first corner replaces all four; the lower one is
    // -max(), as min() of a float is the smallest positive value.
    float min_x = std::numeric_limits<float>::max(), min_y = min_x;
    float max_x = -std::numeric_limits<float>::max(), max_y = max_x;
    for (const auto& p : r.position()) {
      min_x = std::min(min_x, float(p.x));
      min_y = std::min(min_y, float(p.y));
      max_x = std::max(max_x, float(p.x));
      max_y = std::max(max_y, float(p.y));
    }
    QrCodeResult code;
    code.content = r.text();
    code.bbox.x = clamp_round<int32_t>(min_x / scale);
    code.bbox.y = clamp_round<int32_t>(min_y / scale);
    code.bbox.width = clamp_round<uint32_t>(std::max(double(max_x) - min_x, 0.0) / scale);
    code.bbox.height = clamp_round<uint32_t>(std::max(double(max_y) - min_y, 0.0) / scale);
    out.push_back(std::move(code));
  }
  return out;
}

// The integer weights add up to 1000, so white stays 255 and a byte cannot overflow; pure red
// gives 255 * 299 / 1000 = 76. Alpha is ignored.
std::vector<uint8_t> to_grey(const platform::RgbaImage& image) {
  std::vector<uint8_t> grey(size_t(image.width) * size_t(image.height));
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t* p = image.rgba.data() + i * 4;
    grey[i] = uint8_t((p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000);
  }
  return grey;
}

// Top to bottom, then left to right; codes with the same corner keep the order ZXing gave them.
void sort_codes(std::vector<QrCodeResult>& codes) {
  std::stable_sort(codes.begin(), codes.end(), [](const QrCodeResult& a, const QrCodeResult& b) {
    if (a.bbox.y != b.bbox.y) return a.bbox.y < b.bbox.y;
    return a.bbox.x < b.bbox.x;
  });
}

struct Staged {
  QrDetection detection;
  int64_t first_ms = 0;
  std::string detail;
};

Staged run_stages(const platform::RgbaImage& image) {
  Staged s;
  const auto first = Clock::now();
  s.detection.codes = read_codes(image, 1.0);
  s.first_ms = ms_since(first);
  if (!s.detection.codes.empty()) {
    s.detection.path_tag = "direct";
    return s;
  }
  const auto probe = Clock::now();
  const size_t grids = count_code_grids(find_finder_patterns(to_grey(image), image.width, image.height));
  const int64_t probe_ms = ms_since(probe);
  const std::string where = std::to_string(probe_ms) + "ms@" + std::to_string(image.width) + "x" +
                            std::to_string(image.height);
  // Without a grid the enlargement is skipped, which would give the reader four times the pixels.
  if (grids == 0) {
    s.detection.path_tag = "no-qr";
    s.detail = " | finder=" + where;
    return s;
  }
  // The enlarged copy stays in memory: no temporary file.
  const auto retry = Clock::now();
  platform::RgbaImage big;
  // Doubled in 64 bits, since 1,500,000,000 * 2 would overflow int32_t before the cap could apply.
  big.width = int32_t(std::min<uint64_t>(uint64_t(image.width) * 2, uint64_t(std::numeric_limits<int32_t>::max())));
  big.height = int32_t(std::min<uint64_t>(uint64_t(image.height) * 2, uint64_t(std::numeric_limits<int32_t>::max())));
  big.rgba = image::resize_lanczos3(image.rgba, uint32_t(image.width), uint32_t(image.height), uint32_t(big.width),
                                    uint32_t(big.height));
  s.detection.codes = read_codes(big, 2.0);
  // Names the stage that ran last, not a success: `codes` may still be empty here.
  s.detection.path_tag = "upscale-retry";
  s.detail = " | finder=" + where + " upscale=" + std::to_string(ms_since(retry)) + "ms";
  return s;
}

}  // namespace

void to_json(json& out, const QrCodeResult& r) {
  out = json{{"content", r.content},
             {"bbox", {{"x", r.bbox.x}, {"y", r.bbox.y}, {"width", r.bbox.width}, {"height", r.bbox.height}}}};
}

QrDetection detect_in_pixels(const platform::RgbaImage& image) {
  auto s = run_stages(image);
  sort_codes(s.detection.codes);
  // A member of a local is not moved implicitly on return, so without std::move the codes would be
  // copied.
  return std::move(s.detection);
}

// An image without codes is a success with an empty list; errors come from reading or decoding the
// file.
Result<std::vector<QrCodeResult>> detect_qr_codes(const std::string& image_path) {
  const auto total = Clock::now();
  auto bytes = image_file::read_image_file(image_path);
  if (!bytes) return fail("detect " + image_path + ": " + bytes.error());
  auto image = platform::decode_image(*bytes);
  if (!image) return fail("detect " + image_path + ": " + image.error());
  auto s = run_stages(*image);
  sort_codes(s.detection.codes);
  log::info(kLogTarget, "[ocr-timing] qr_detect: " + std::to_string(s.detection.codes.size()) + " codes | path=" +
                            s.detection.path_tag + " | first=" + std::to_string(s.first_ms) + "ms" + s.detail +
                            " | total=" + std::to_string(ms_since(total)) + "ms");
  return std::move(s.detection.codes);
}

}  // namespace velnor::qr_detect
