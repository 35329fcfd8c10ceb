/*
 * Cuts a rectangle of the virtual desktop out of several monitor images and saves it as a BMP
 * file. image_composite_crop_impl copies the pending session under its lock, then lets
 * composite_pixels assemble the pixels and write_bmp24 store them with the lock released. Monitors
 * and images are parallel lists, the image at an index belonging to the monitor at the same index,
 * so their lengths are compared before the session is used. virtual_rect_from_json range-checks
 * the members of a rectangle before they are narrowed.
 */
#include "commands/image_crop/image_crop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "commands/screenshot/capture_session.h"
#include "logging/logging.h"
#include "support/temp_files.h"

namespace velnor::image_crop {
namespace {

using Clock = std::chrono::steady_clock;

int32_t saturating_add(int32_t a, int64_t b) {
  // The sum is formed in 64 bits and then clamped: 2147483000 plus 1000 gives 2147483647 instead
  // of wrapping to a negative edge.
  int64_t v = int64_t(a) + b;
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void put16(unsigned char* p, uint16_t v) {
  // BMP fields are stored low byte first. Shifting, unlike copying the integer's memory, gives
  // that order on any host: 54 in put32 becomes the bytes 54, 0, 0, 0.
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

Result<VirtualRect> virtual_rect_from_json(const json& j) {
  auto read = [](const json& x, const json& y, const json& w, const json& h) -> Result<VirtualRect> {
    if (!x.is_number_integer() || !y.is_number_integer() || !w.is_number_integer() || !h.is_number_integer()) {
      return fail(std::string("virtualRect members must be integers"));
    }
    auto in = [](const json& v, int64_t lo, int64_t hi) {
      // A number held as unsigned is compared as unsigned, since one above INT64_MAX would not fit
      // the signed read below. The lower bound can be left out here because it is zero or negative
      // in each call.
      if (v.is_number_unsigned()) return v.get<uint64_t>() <= uint64_t(hi);
      int64_t n = v.get<int64_t>();
      return n >= lo && n <= hi;
    };
    if (!in(x, INT32_MIN, INT32_MAX) || !in(y, INT32_MIN, INT32_MAX) || !in(w, 0, UINT32_MAX) ||
        !in(h, 0, UINT32_MAX)) {
      return fail(std::string("virtualRect member out of range"));
    }
    // The conversions to 32 bits do not check for loss, so they rely on the range test above.
    return VirtualRect{x.get<int32_t>(), y.get<int32_t>(), w.get<uint32_t>(), h.get<uint32_t>()};
  };
  if (j.is_array()) {
    if (j.size() != 4) return fail(std::string("virtualRect must have 4 elements"));
    return read(j[0], j[1], j[2], j[3]);
  }
  if (!j.is_object()) return fail(std::string("virtualRect must be an object"));
  // Each key is checked first because operator[] on a const object must not be given a missing
  // key. Further keys are ignored.
  for (const char* k : {"x", "y", "width", "height"}) {
    if (!j.contains(k)) return fail(std::string("missing field `") + k + "`");
  }
  return read(j["x"], j["y"], j["width"], j["height"]);
}

Result<CropPixels> composite_pixels(const screenshot::ScreenshotSession& session, const VirtualRect& rect) {
  if (rect.width == 0 || rect.height == 0) return fail(std::string("INVALID_REGION"));
  // The rectangle comes from a page: nothing larger than the desktop's
  // bounding box is allocated (width * height * 4 could overflow or exhaust memory).
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  // Finds the box around all monitors. Two of 1920 pixels side by side, at x = -1920 and x = 0,
  // give left -1920 and right 1920, so a crop may be up to 3840 wide.
  for (const auto& m : session.monitors) {
    left = std::min<int64_t>(left, m.monitor_x);
    top = std::min<int64_t>(top, m.monitor_y);
    right = std::max<int64_t>(right, int64_t(m.monitor_x) + m.width);
    bottom = std::max<int64_t>(bottom, int64_t(m.monitor_y) + m.height);
  }
  // The empty list must be tested first: the edges would still hold their starting extremes, and
  // right - left would overflow.
  if (session.monitors.empty() || int64_t(rect.width) > right - left || int64_t(rect.height) > bottom - top) {
    return fail(std::string("INVALID_REGION"));
  }
  CropPixels out;
  out.image.width = int32_t(rect.width);
  out.image.height = int32_t(rect.height);
  // Filled with zeros, so parts that no monitor covers stay black. Their alpha is zero too, but
  // write_bmp24 leaves alpha out.
  out.image.rgba.assign(size_t(rect.width) * size_t(rect.height) * 4, 0);
  const int32_t rect_right = saturating_add(rect.x, rect.width);
  const int32_t rect_bottom = saturating_add(rect.y, rect.height);
  for (size_t i = 0; i < session.monitors.size(); ++i) {
    const auto& m = session.monitors[i];
    const auto& img = session.images[i];
    // The overlap of rectangle and monitor in desktop coordinates, with the right and bottom edges
    // exclusive.
    const int32_t ml = std::max(rect.x, m.monitor_x), mt = std::max(rect.y, m.monitor_y);
    const int32_t mr = std::min(rect_right, saturating_add(m.monitor_x, m.width));
    const int32_t mb = std::min(rect_bottom, saturating_add(m.monitor_y, m.height));
    if (int64_t(mr) - ml <= 0 || int64_t(mb) - mt <= 0) continue;
    // The overlap is expressed twice, relative to the monitor (sx, sy) and to the crop (dx, dy).
    // For a crop at x = 1900 of width 100 and a monitor at x = 1920 of width 1920, ml is 1920 and
    // mr is 2000, so sx = 0, dx = 20 and w = 80.
    const int64_t sx = int64_t(ml) - m.monitor_x, sy = int64_t(mt) - m.monitor_y;
    const int64_t dx = int64_t(ml) - rect.x, dy = int64_t(mt) - rect.y;
    const int64_t w = int64_t(mr) - ml, h = int64_t(mb) - mt;
    // An overlap outside the monitor's size is logged and that monitor skipped; the others can
    // still fill their part.
    if (sx + w > m.width || sy + h > m.height) {
      log::warn(kLogTarget, "[ocr-crop] monitor " + std::to_string(m.index) + " src out of bounds: src=(" +
                                std::to_string(sx) + "," + std::to_string(sy) + "," + std::to_string(w) + "x" +
                                std::to_string(h) + ") image=" + std::to_string(m.width) + "x" +
                                std::to_string(m.height));
      continue;
    }
    if (dx + w > rect.width || dy + h > rect.height) {
      log::warn(kLogTarget, "[ocr-crop] dst out of bounds: dst=(" + std::to_string(dx) + "," + std::to_string(dy) +
                                ") src_size=" + std::to_string(w) + "x" + std::to_string(h) + " out=" +
                                std::to_string(rect.width) + "x" + std::to_string(rect.height));
      continue;
    }
    // A missing image or one of another size fails the whole crop, because the row copy below
    // computes its offsets from the monitor's size and would read past the buffer.
    if (!img || img->width != int32_t(m.width) || img->height != int32_t(m.height) ||
        img->rgba.size() < size_t(m.width) * m.height * 4) {
      return fail("copy_from monitor " + std::to_string(m.index) + ": image does not match its monitor");
    }
    for (int64_t row = 0; row < h; ++row) {
      // The two sides have different row lengths: the source steps by the monitor's width, the
      // target by the crop's. The casts to size_t come before the products so that these are not
      // computed in 32 bits.
      const uint8_t* src = img->rgba.data() + (size_t(sy + row) * m.width + size_t(sx)) * 4;
      uint8_t* dst = out.image.rgba.data() + (size_t(dy + row) * rect.width + size_t(dx)) * 4;
      std::memcpy(dst, src, size_t(w) * 4);
    }
    ++out.monitors_copied;
  }
  // Reached with zero when the rectangle lies in a gap between monitors or each overlapping one
  // was skipped.
  if (out.monitors_copied == 0) return fail(std::string("INVALID_REGION"));
  return out;
}

// The image must hold width * height * 4 bytes of RGBA; the caller has to ensure this, as the rows
// are read without a check.
Outcome<> write_bmp24(const std::string& path, const platform::RgbaImage& image) {
  const uint32_t w = uint32_t(image.width), h = uint32_t(image.height);
  // Rounds a row up to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16, a width
  // of 4 needs 12 and stays at 12.
  const size_t row_bytes = (size_t(w) * 3 + 3) & ~size_t(3);
  const uint64_t pixel_bytes = uint64_t(row_bytes) * h;
  // The header stores both sizes in 32 bits. Testing before fopen means that a refused image
  // leaves no file behind.
  if (54 + pixel_bytes > UINT32_MAX) return fail("encode BMP to " + path + ": image too large");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return fail("create " + path + ": " + std::strerror(errno));
  // The stream uses this buffer until fclose, so it must live past that call, and setvbuf must
  // come before the first write.
  std::unique_ptr<char[]> buffer(new char[4 << 20]);
  std::setvbuf(f, buffer.get(), _IOFBF, 4 << 20);
  unsigned char header[54] = {'B', 'M'};
  put32(header + 2, uint32_t(54 + pixel_bytes));
  put32(header + 10, 54);
  put32(header + 14, 40);
  put32(header + 18, w);
  put32(header + 22, h);  // positive: rows bottom to top
  put16(header + 26, 1);
  put16(header + 28, 24);
  put32(header + 34, uint32_t(pixel_bytes));
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  std::vector<unsigned char> row(row_bytes, 0);
  // Testing before decrementing visits rows h - 1 down to 0 and lets an unsigned counter stop
  // there. A failed write ends the loop through ok.
  for (uint32_t y = h; ok && y-- > 0;) {
    const uint8_t* src = image.rgba.data() + size_t(y) * w * 4;
    for (uint32_t x = 0; x < w; ++x) {
      // BMP wants blue, green, red, so the first and third channels swap. Padding bytes at the end
      // of the row keep the zeros they were created with.
      row[x * 3] = src[x * 4 + 2];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4];
    }
    ok = std::fwrite(row.data(), 1, row_bytes, f) == row_bytes;
  }
  const bool closed = std::fclose(f) == 0;
  if (!ok) return fail("encode BMP to " + path + ": " + std::strerror(errno));
  (void)closed;
  return ok_status();
}

Result<std::string> image_composite_crop_impl(app::AppHandle& app, uint64_t session_id, const VirtualRect& rect) {
  const auto start = Clock::now();
  if (rect.width == 0 || rect.height == 0) return fail(std::string("INVALID_REGION"));
  // A local copy of what the crop needs, filled under the lock. The slow work on pixels and disk
  // then runs without holding up other users of the state.
  screenshot::ScreenshotSession session;
  {
    auto& state = app.state<screenshot::PendingScreenshotState>();
    std::lock_guard lock(state.mutex);
    if (!state.session) return fail(std::string("no pending session"));
    // An id from an earlier capture is refused, so the caller cannot receive pixels of a session
    // that has since replaced its own.
    if (state.session->session_id != session_id) {
      return fail("session mismatch: have " + std::to_string(state.session->session_id) + ", requested " +
                  std::to_string(session_id));
    }
    if (state.session->monitors.size() != state.session->images.size()) {
      return fail(std::string("session monitors/images length mismatch"));
    }
    session.monitors = screenshot::copy_monitor_records(state.session->monitors);
    session.images = state.session->images;
    session.session_id = session_id;
  }
  auto pixels = composite_pixels(session, rect);
  if (!pixels) return fail(pixels.error());
  const int64_t crop_ms = ms_since(start);
  // A unique, private name: two crops in one millisecond never share a file.
  const int64_t now_ms = std::max<int64_t>(app.platform().clock->now_ms(), 0);
  auto path = temp::create_temp_file("ocr-" + std::to_string(now_ms) + "-", "-cropped.bmp");
  if (!path) return fail(path.error());
  auto written = write_bmp24(path->string(), pixels->image);
  if (!written) return fail(written.error());
  std::error_code ec;
  // With the error code form nothing is thrown: if the size cannot be read, the log shows 0.0 and
  // the crop still succeeds.
  const auto size = std::filesystem::file_size(*path, ec);
  // The save time in the log is total minus crop, so it also covers creating the temporary file
  // and reading its size.
  const int64_t total_ms = ms_since(start);
  char mb[32];
  std::snprintf(mb, sizeof mb, "%.1f", ec ? 0.0 : double(size) / 1048576.0);
  log::info(kLogTarget, "[ocr-timing] image_composite_crop: " + std::to_string(rect.width) + "x" +
                            std::to_string(rect.height) + " " + mb + "MB from " +
                            std::to_string(pixels->monitors_copied) + " monitor(s) | crop=" + std::to_string(crop_ms) +
                            "ms save=" + std::to_string(total_ms - crop_ms) + "ms total=" + std::to_string(total_ms) +
                            "ms → " + path->string());
  return path->string();
}

}  // namespace velnor::image_crop
