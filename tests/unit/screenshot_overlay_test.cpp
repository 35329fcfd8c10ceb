// Checks the overlay logic without a screen: pointer and key events go straight into
// OverlaySelection and the returned steps are examined, while scenes are drawn into plain byte
// buffers and compared pixel by pixel with the pattern the fake platform captures. The QR tests
// draw codes into images in memory, detect them and compare text, order and boxes. The last tests
// cover image enlargement and the text of a memory report line. Each test builds its own objects,
// so no result depends on the order in which tests run.
#define ZX_USE_UTF8 1
#include <gtest/gtest.h>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <cstdlib>

#include "commands/qr_detect/qr_detect.h"
#include "commands/screenshot/overlay_scene.h"
#include "commands/screenshot/overlay_selection.h"
#include "platform/fake/fake_platform.h"

namespace velnor::screenshot {
namespace {

using platform::OverlayKey;
using platform::Point;
using platform::Rect;

// Two equal monitors side by side: x = 1919 is the last column of the first, x = 1920 the first
// column of the second. The literals in the selection tests rely on this boundary.
const std::vector<Rect> kTwoMonitors = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};

// Gives a fresh selection with monitor 0 active. A new one is taken for each scenario because an
// earlier click counts towards a double click.
OverlaySelection selection() { return OverlaySelection(kTwoMonitors, 0, platform::PointerMetrics{}); }

// A press at a, a move to b, a release at b; answers the release's step.
OverlayStep drag(OverlaySelection& s, Point a, Point b, uint64_t time = 1000) {
  // The press names the window under its point, yet the points stay in desktop coordinates: {2000,
  // 10} belongs to window 1 and is not reduced by 1920.
  size_t window = a.x >= 1920 ? 1 : 0;
  s.press(window, a, 1, time);
  s.motion(b);
  return s.release(b, 1);
}

TEST(OverlaySelection, DragsBelowTheThresholdSubmitNothingAndBothDirectionsAgree) {
  {
    auto s = selection();
    EXPECT_FALSE(drag(s, {100, 100}, {102, 103}).finished()) << "a click";
    EXPECT_FALSE(s.selection());
  }
  {
    auto s = selection();
    s.press(0, {100, 100}, 1, 1000);
    // Both sides must reach the threshold: 10 wide but only 3 high is drawn while held and dropped
    // on release. That release asks for a full repaint because the look from before the drag has
    // to come back.
    s.motion({110, 103});
    ASSERT_TRUE(s.selection()) << "10 x 3 shows while the button is down";
    auto up = s.release({110, 103}, 1);
    EXPECT_FALSE(up.finished());
    EXPECT_TRUE(up.repaint_all);
    EXPECT_FALSE(s.selection());
  }
  {
    auto s = selection();
    auto up = drag(s, {100, 100}, {104, 104});
    ASSERT_TRUE(up.selected) << "4 x 4 is enough";
    EXPECT_EQ(up.selected->width, 4);
    auto back = selection();
    // The same two corners in reverse order must give the same rectangle, with its origin at the
    // top left and a positive size.
    auto reverse = drag(back, {104, 104}, {100, 100});
    ASSERT_TRUE(reverse.selected);
    EXPECT_EQ(reverse.selected->x, 100);
    EXPECT_EQ(reverse.selected->height, 4);
  }
  {
    auto s = selection();
    auto across = drag(s, {1800, 100}, {2100, 300});
    ASSERT_TRUE(across.selected) << "one rectangle across the boundary";
    EXPECT_EQ(across.selected->x, 1800);
    EXPECT_EQ(across.selected->width, 300);
  }
}

TEST(OverlaySelection, EnterAndDoubleClickTakeTheActiveMonitorAndCancelsCancel) {
  auto s = selection();
  EXPECT_EQ(s.key(OverlayKey::Enter).selected->x, 0) << "the initial monitor before any move";
  s.motion({2500, 500});  // the look follows the pointer while no button is down
  EXPECT_EQ(s.active(), 1u);
  EXPECT_EQ(s.key(OverlayKey::Enter).selected->x, 1920);
  auto d = selection();
  EXPECT_FALSE(drag(d, {2000, 10}, {2000, 10}, 1000).finished());
  // The second press comes 200 ms after the first and one pixel away. It submits the whole monitor
  // at once, without waiting for its release; the later case, 2000 ms apart, does not.
  auto second = d.press(1, {2001, 11}, 1, 1200);
  ASSERT_TRUE(second.selected) << "a double click";
  EXPECT_EQ(second.selected->x, 1920);
  EXPECT_EQ(second.selected->width, 1920);
  auto late = selection();
  drag(late, {2000, 10}, {2000, 10}, 1000);
  EXPECT_FALSE(late.press(1, {2000, 10}, 1, 3000).finished()) << "too slow for a double click";
  EXPECT_TRUE(selection().key(OverlayKey::Escape).cancelled);
  EXPECT_TRUE(selection().key(OverlayKey::Close).cancelled);
  EXPECT_FALSE(selection().key(OverlayKey::Other).cancelled);
  EXPECT_TRUE(selection().press(0, {5, 5}, 3, 0).cancelled);
}

TEST(OverlaySelection, ADragStepDamagesOnlyTheGrownOldAndNewRectangles) {
  auto s = selection();
  s.press(0, {100, 100}, 1, 0);
  // The first move turns the framed monitor into a dragged rectangle, so everything changes. From
  // the next move on, only the old and the new rectangle need repainting.
  EXPECT_TRUE(s.motion({500, 400}).repaint_all);
  auto step = s.motion({504, 404});
  EXPECT_FALSE(step.repaint_all);
  ASSERT_EQ(step.areas.size(), 2u);
  // Each rectangle is grown by 8 pixels on every side: the old one starts at 100 - 8 = 92, and the
  // new one is 504 - 100 = 404 wide plus 2 * 8.
  EXPECT_EQ(step.areas[0].second.x, 92);
  EXPECT_EQ(step.areas[1].second.width, 404 + 16);
}

// The scene of one monitor filled with the double's pattern.
struct SceneFixture {
  explicit SceneFixture(Rect monitor, size_t index) : monitor(monitor) {
    platform::FakePlatform fake;
    capture = fake.capture(platform::Monitor{monitor, monitor}).value();
    image = std::make_unique<FrozenImage>(*capture);
    pixels.assign(size_t(monitor.width) * monitor.height * 4, 0);
    window = SceneWindow{monitor, index, image.get()};
  }
  void draw(std::optional<Rect> sel, size_t active) {
    // The target is a tightly packed buffer, four bytes a pixel. The last rectangle is in window
    // coordinates, so it starts at 0, 0 even for a monitor placed at x = 320, and it covers the
    // whole window.
    draw_overlay_scene({pixels.data(), monitor.width, monitor.height, monitor.width * 4}, window, sel, active,
                       {0, 0, monitor.width, monitor.height});
  }
  // RGB at a window position.
  std::array<int, 3> at(int x, int y) const {
    const uint8_t* p = pixels.data() + (size_t(y) * monitor.width + x) * 4;
    // The drawn buffer holds blue first, so the bytes are turned round to compare with the
    // pattern's red, green, blue.
    return {p[2], p[1], p[0]};
  }
  std::array<int, 3> pattern(int x, int y) const {
    // The pattern depends on the desktop position, hence the monitor's origin is added to the
    // window position.
    auto c = platform::position_pattern(monitor.x + x, monitor.y + y);
    return {c[0], c[1], c[2]};
  }
  Rect monitor;
  // Declared ahead of image, which is built from it, so it is destroyed later; window in turn
  // holds a plain pointer to image.
  platform::SharedRgbaImage capture;
  std::unique_ptr<FrozenImage> image;
  std::vector<uint8_t> pixels;
  SceneWindow window;
};

bool is_frame(const std::array<int, 3>& c) { return c[0] == 32 && c[1] == 128 && c[2] == 240; }
bool is_dimmed(const std::array<int, 3>& got, const std::array<int, 3>& p) {
  for (int i = 0; i < 3; ++i) {
    // Dimming keeps 140/255 of each channel, with one step of leeway for rounding: a pattern value
    // of 200 gives 109, so 108 to 110 pass.
    if (std::abs(got[i] - p[i] * 140 / 255) > 1) return false;
  }
  return true;
}

TEST(OverlayScene, BeforeADragTheActiveMonitorIsFramedAndTheOthersDimmed) {
  SceneFixture active({0, 0, 320, 200}, 0), other({320, 0, 320, 200}, 1);
  active.draw(std::nullopt, 0);
  other.draw(std::nullopt, 0);
  for (int y = 0; y < 200; y += 3) {
    for (int x = 0; x < 320; x += 3) {
      // The frame is two pixels wide. Steps of 3 from 0 land on x = 318 and y = 198, so all four
      // sides are sampled.
      const bool edge = x < 2 || y < 2 || x >= 318 || y >= 198;
      if (edge) {
        ASSERT_TRUE(is_frame(active.at(x, y))) << x << "," << y;
      } else {
        ASSERT_EQ(active.at(x, y), active.pattern(x, y)) << x << "," << y;
      }
      ASSERT_TRUE(is_dimmed(other.at(x, y), other.pattern(x, y))) << x << "," << y;
    }
  }
}

// The first look is drawn straight from the capture into a buffer that may
// still hold the previous overlay's pixels: it must cover all of them and
// match the scene drawn from the frozen image, pixel for pixel.
TEST(OverlayScene, TheFirstLookFromTheCaptureIsTheSceneBeforeADrag) {
  for (size_t index : {0u, 1u}) {
    SceneFixture scene({int32_t(index) * 322, 0, 322, 201}, index);  // rows not a multiple of the blocks
    scene.draw(std::nullopt, 0);
    // The filler plays the part of leftover pixels: a pixel that draw_first_look skipped would
    // keep 0x5A in all four bytes and break the comparison.
    std::vector<uint8_t> first_look(scene.pixels.size(), 0x5A);
    draw_first_look({first_look.data(), scene.monitor.width, scene.monitor.height, scene.monitor.width * 4},
                    *scene.capture, scene.monitor, index == 0);
    EXPECT_TRUE(first_look == scene.pixels) << (index == 0 ? "the active monitor" : "another monitor");
  }
}

TEST(OverlayScene, ASelectionAcrossTheBoundaryHasNoLineThere) {
  SceneFixture left({0, 0, 320, 200}, 0), right({320, 0, 320, 200}, 1);
  // Covers x 300 to 359 and y 50 to 89 on the desktop: columns 300 to 319 of the left window and 0
  // to 39 of the right one. Hence the right edge is looked for at 39 and the bottom at row 89.
  const Rect sel{300, 50, 60, 40};
  left.draw(sel, 0);
  right.draw(sel, 0);
  EXPECT_EQ(left.at(319, 70), left.pattern(319, 70)) << "bright up to the boundary, no right edge";
  EXPECT_EQ(right.at(0, 70), right.pattern(0, 70)) << "no left edge on the right monitor";
  EXPECT_TRUE(is_frame(left.at(300, 70))) << "the selection's own left edge";
  EXPECT_TRUE(is_frame(right.at(39, 70))) << "its right edge";
  EXPECT_TRUE(is_frame(left.at(310, 50)) && is_frame(right.at(10, 89))) << "top and bottom on both";
  EXPECT_TRUE(is_dimmed(left.at(100, 100), left.pattern(100, 100)));
  EXPECT_TRUE(is_dimmed(right.at(100, 100), right.pattern(100, 100)));
}

// A white image with black QR codes of `module` pixels per module at the given places.
platform::RgbaImage qr_image(int32_t w, int32_t h, const std::vector<std::pair<std::string, Point>>& codes,
                             int module) {
  platform::RgbaImage img;
  img.width = w;
  img.height = h;
  img.rgba.assign(size_t(w) * h * 4, 255);
  for (const auto& [text, at] : codes) {
    // With no margin and a requested size of 0, the matrix has one cell per module, and the loops
    // below do the enlarging. Places must leave room for the whole code, as writes are not clipped
    // to the image.
    auto m = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(text, 0, 0);
    for (int y = 0; y < m.height() * module; ++y) {
      for (int x = 0; x < m.width() * module; ++x) {
        if (!m.get(x / module, y / module)) continue;
        uint8_t* p = img.rgba.data() + (size_t(at.y + y) * w + at.x + x) * 4;
        p[0] = p[1] = p[2] = 0;
      }
    }
  }
  return img;
}

// A code shrunk to `scale` pixels per module as a screen shows it: modules
// of one or two pixels, each pixel dark when a module covers most of it.
platform::RgbaImage shrunk_code(const std::string& text, double scale, Point at) {
  auto m = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(text, 0, 0);
  platform::RgbaImage img;
  img.width = img.height = 100;
  img.rgba.assign(size_t(100) * 100 * 4, 255);
  const int n = int(m.width() * scale);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      int covered = 0;
      for (int s = 0; s < 16; ++s) {
        // Takes 4 x 4 sample points inside the pixel and maps each back to a module. At scale
        // 1.34, pixel column 1 has samples at 1.125 to 1.875, which fall once in module 0 and
        // three times in module 1.
        int mx = int((x + (s % 4 + 0.5) / 4) / scale), my = int((y + (s / 4 + 0.5) / 4) / scale);
        if (mx < m.width() && my < m.height() && m.get(mx, my)) ++covered;
      }
      // Half coverage, 8 of 16 samples, already makes the pixel dark.
      if (covered < 8) continue;
      uint8_t* p = img.rgba.data() + (size_t(at.y + y) * 100 + at.x + x) * 4;
      p[0] = p[1] = p[2] = 0;
    }
  }
  return img;
}

TEST(QrDetect, CodesComeTopToBottomThenLeftToRightWithBoxesInTheImage) {
  // "right" is listed before "left" so that the expected order cannot come from the order of
  // drawing.
  auto img = qr_image(400, 400, {{"right", {220, 40}}, {"left", {20, 40}}, {"below", {120, 250}}}, 4);
  auto found = qr_detect::detect_in_pixels(img);
  EXPECT_EQ(found.path_tag, "direct");
  ASSERT_EQ(found.codes.size(), 3u);
  EXPECT_EQ(found.codes[0].content, "left");
  EXPECT_EQ(found.codes[1].content, "right");
  EXPECT_EQ(found.codes[2].content, "below");
  EXPECT_NEAR(found.codes[0].bbox.x, 20, 2);
  EXPECT_NEAR(found.codes[0].bbox.y, 40, 2);
  // The 28 characters pin the order of the JSON keys: content first, then bbox beginning with x.
  EXPECT_EQ(json(found.codes[0]).dump().substr(0, 28), R"({"content":"left","bbox":{"x)");
}

TEST(QrDetect, BlankImagesHaveNoCodesAndTinyCodesAreReadEnlarged) {
  auto blank = qr_image(120, 90, {}, 1);
  auto none = qr_detect::detect_in_pixels(blank);
  EXPECT_TRUE(none.codes.empty());
  EXPECT_EQ(none.path_tag, "no-qr");
  // path_tag tells which attempt found the code: "upscale-retry" shows that the enlarged image was
  // needed, while the box must still be in the small image's coordinates.
  auto found = qr_detect::detect_in_pixels(shrunk_code("https://velnor.invalid/q", 1.34, {30, 20}));
  EXPECT_EQ(found.path_tag, "upscale-retry");
  ASSERT_EQ(found.codes.size(), 1u);
  EXPECT_EQ(found.codes[0].content, "https://velnor.invalid/q");
  EXPECT_NEAR(found.codes[0].bbox.x, 30, 2) << "in the given image's pixels";
  EXPECT_NEAR(found.codes[0].bbox.y, 20, 2);
}

TEST(QrDetect, AFileThatIsNoImageFails) {
  auto r = qr_detect::detect_qr_codes("/nonexistent/velnor-qr.png");
  ASSERT_FALSE(r.ok());
  // Finding the text at position 0 is a prefix check; the reason after the colon is left open.
  EXPECT_EQ(r.error().rfind("detect /nonexistent/velnor-qr.png: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace velnor::screenshot

#include "commands/ocr/ocr_window.h"
#include "support/lanczos.h"

namespace velnor::screenshot {
namespace {

TEST(Lanczos, KeepsFlatAreasAndDoublesSharpEdgesInPlace) {
  // A 4 x 1 image: two black pixels, two white ones.
  std::vector<uint8_t> rgba;
  // Builds one row of eight opaque pixels, 0 to 3 black and 4 to 7 white, so doubling puts the
  // edge between output pixels 7 and 8.
  for (int x = 0; x < 8; ++x) {
    uint8_t v = x < 4 ? 0 : 255;
    rgba.insert(rgba.end(), {v, v, v, 255});
  }
  auto big = image::resize_lanczos3(rgba, 8, 1, 16, 2);
  ASSERT_EQ(big.size(), 16u * 2 * 4);
  EXPECT_EQ(big[0], 0);                 // far from the edge: still black
  EXPECT_EQ(big[15 * 4], 255);          // and white
  EXPECT_EQ(big[3 * 4 + 3], 255);       // alpha stays
  // Lanczos ripples beside a sharp edge, so the pixels near it get a margin of 40 from pure black
  // or white instead of an exact value.
  EXPECT_LT(big[6 * 4], 40);            // the edge stays between pixels 7 and 8
  EXPECT_GT(big[9 * 4], 215);
  EXPECT_EQ(big[16 * 4 + 15 * 4], 255); // the second row equals the first
}

TEST(MemoryCheckpoint, LineGivesMebibytesAndNaForMissingPrivateBytes) {
  diagnostics::ProcessMemorySnapshot s;
  s.root_pid = 42;
  s.root = diagnostics::ProcessMemoryEntry{42, std::nullopt, "velnor", std::nullopt, 3 * 1048576, std::nullopt, 0};
  // 104858 bytes are about a tenth of a mebibyte, so the sum prints as 5.1. The private sizes left
  // empty in the root and webview entries must print as n/a, not as 0.0.
  s.totals = {3, 10 * 1048576, std::optional<uint64_t>(5 * 1048576 + 104858), 0};
  s.webview_totals = {2, 6 * 1048576, std::nullopt, 0};
  EXPECT_EQ(ocr::memory_checkpoint_line("phase.x", s),
            "[ocr-memory] phase=phase.x root_pid=42 root_ws_mb=3.0 root_private_mb=n/a tree_processes=3 "
            "tree_ws_mb=10.0 tree_private_mb=5.1 webview2_processes=2 webview2_ws_mb=6.0 webview2_private_mb=n/a");
}

}  // namespace
}  // namespace velnor::screenshot
