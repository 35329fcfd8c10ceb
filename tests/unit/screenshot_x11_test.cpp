// Screen capture and the native overlay on a real X server: the root window
// shows the double's position pattern, two monitors split the screen
// (xrandr --setmonitor), and XTest drags, clicks and types on the overlay.
// Runs where a display is reachable (tests/cli/screenshot_x11.sh starts
// Xvfb); skipped elsewhere unless VELNOR_REQUIRE_X11 is set.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "commands/screenshot/native_overlay.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/x11_overlay.h"
#include "platform/linux/x11_screen.h"

namespace velnor::screenshot {
namespace {

struct XDisplay {
  Display* d = XOpenDisplay(nullptr);
  ~XDisplay() {
    if (d) XCloseDisplay(d);
  }
};

// Paints the root window with the pattern and splits the screen into two
// monitors (the left one takes the output, so the screen-wide one goes).
void prepare_desktop(Display* d) {
  const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
  XImage* img = XCreateImage(d, DefaultVisual(d, 0), unsigned(DefaultDepth(d, 0)), ZPixmap, 0,
                             static_cast<char*>(std::malloc(size_t(w) * h * 4)), unsigned(w), unsigned(h), 32, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto c = platform::position_pattern(x, y);
      XPutPixel(img, x, y, (unsigned long)(c[0]) << 16 | (unsigned long)(c[1]) << 8 | c[2]);
    }
  }
  Pixmap pm = XCreatePixmap(d, DefaultRootWindow(d), unsigned(w), unsigned(h), unsigned(DefaultDepth(d, 0)));
  XPutImage(d, pm, DefaultGC(d, 0), img, 0, 0, 0, 0, unsigned(w), unsigned(h));
  XSetWindowBackgroundPixmap(d, DefaultRootWindow(d), pm);
  XClearWindow(d, DefaultRootWindow(d));
  XDestroyImage(img);
  XSync(d, False);
  const std::string half = std::to_string(w / 2) + "/" + std::to_string(w / 2) + "x" + std::to_string(h) + "/" +
                           std::to_string(h);
  std::system(("xrandr --setmonitor velnor-left " + half + "+0+0 screen >/dev/null 2>&1").c_str());
  std::system(("xrandr --setmonitor velnor-right " + half + "+" + std::to_string(w / 2) + "+0 none >/dev/null 2>&1")
                  .c_str());
}

class X11Screenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.d) {
      if (std::getenv("VELNOR_REQUIRE_X11")) FAIL() << "no X display";
      GTEST_SKIP() << "no X display";
    }
    prepare_desktop(x.d);
    screen = platform::X11Screen::open();
    ASSERT_TRUE(screen);
    monitors = screen->monitors();
  }

  ScreenshotSession session() {
    ScreenshotSession s;
    s.session_id = 11;
    uint64_t i = 0;
    for (const auto& m : monitors) {
      s.monitors.push_back({"", i++, uint32_t(m.bounds.width), uint32_t(m.bounds.height), 1.0f, m.bounds.x, m.bounds.y});
      s.images.push_back(screen->capture(m).value());
    }
    return s;
  }

  // Runs an overlay and plays `input` once it is shown; answers its result.
  std::optional<NativeOverlayResult> run_overlay(const std::function<void(Display*)>& input) {
    platform::X11Overlays overlays;
    auto cancel = std::make_shared<OverlayCancel>();
    NativeOverlayRun run{session(), &overlays, platform::PointerMetrics{}, cancel};
    auto [ready_tx, ready_rx] = ReadyChannel::make();
    auto [result_tx, result_rx] = ResultChannel::make();
    std::promise<bool> ready;
    std::promise<std::optional<NativeOverlayResult>> result;
    ready_rx.on_receive([&](std::optional<Outcome<>> r) { ready.set_value(r && r->ok()); });
    result_rx.on_receive([&](std::optional<NativeOverlayResult> r) { result.set_value(std::move(r)); });
    std::thread t(run_native_overlay_thread, std::move(run), std::move(ready_tx), std::move(result_tx));
    auto ready_future = ready.get_future();
    auto result_future = result.get_future();
    if (ready_future.wait_for(std::chrono::seconds(20)) != std::future_status::ready || !ready_future.get()) {
      cancel->signal();
      t.join();
      return std::nullopt;
    }
    // On a busy machine the first input can reach the screen before the
    // overlay holds the pointer: it is played again until the overlay answers.
    bool done = false;
    for (int attempt = 0; attempt < 6 && !done; ++attempt) {
      input(x.d);
      done = result_future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    if (!done) cancel->signal();  // a failure, not a hang: the overlay thread ends
    t.join();
    return done ? result_future.get() : std::nullopt;
  }

  XDisplay x;
  std::unique_ptr<platform::X11Screen> screen;
  std::vector<platform::Monitor> monitors;
};

// The pauses only pace the fake input like a hand would; the overlay's answer
// is waited for in run_overlay.
void move(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void button(Display* d, unsigned b, bool down) {
  XTestFakeButtonEvent(d, b, down ? True : False, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST_F(X11Screenshot, AGrabOfEachMonitorIsThePattern) {
  ASSERT_EQ(monitors.size(), 2u);
  for (const auto& m : monitors) {
    auto image = screen->capture(m);
    ASSERT_TRUE(image.ok()) << image.error();
    const auto& img = **image;
    for (int y = 0; y < img.height; y += 13) {
      for (int x = 0; x < img.width; x += 11) {
        auto want = platform::position_pattern(m.bounds.x + x, m.bounds.y + y);
        const uint8_t* p = img.rgba.data() + (size_t(y) * img.width + x) * 4;
        ASSERT_TRUE(p[0] == want[0] && p[1] == want[1] && p[2] == want[2] && p[3] == 255) << x << "," << y;
      }
    }
  }
}

TEST_F(X11Screenshot, ADragAcrossTheBoundarySelectsOneRectangle) {
  const int mid = monitors.at(1).bounds.x;
  auto result = run_overlay([&](Display* d) {
    move(d, mid - 100, 100);
    button(d, 1, true);
    move(d, mid, 150);
    move(d, mid + 100, 200);
    button(d, 1, false);
  });
  ASSERT_TRUE(result);
  ASSERT_EQ(result->kind, NativeOverlayResult::Kind::Selected) << result->message;
  EXPECT_EQ(result->rect.x, mid - 100);
  EXPECT_EQ(result->rect.y, 100);
  EXPECT_EQ(result->rect.width, 200u);
  EXPECT_EQ(result->rect.height, 100u);
}

TEST_F(X11Screenshot, EscapeAltF4AndARightClickCancelAndASmallDragEndsNothing) {
  auto escape = run_overlay([](Display* d) {
    move(d, 50, 50);
    button(d, 1, true);
    move(d, 60, 53);  // 10 x 3: shown while held, nothing on release
    button(d, 1, false);
    const KeyCode esc = XKeysymToKeycode(d, XK_Escape);
    XTestFakeKeyEvent(d, esc, True, CurrentTime);
    XTestFakeKeyEvent(d, esc, False, CurrentTime);
    XFlush(d);
  });
  ASSERT_TRUE(escape);
  EXPECT_EQ(escape->kind, NativeOverlayResult::Kind::Cancelled);
  auto right = run_overlay([](Display* d) {
    move(d, 300, 300);
    button(d, 3, true);
    button(d, 3, false);
  });
  ASSERT_TRUE(right);
  EXPECT_EQ(right->kind, NativeOverlayResult::Kind::Cancelled);
  auto alt_f4 = run_overlay([](Display* d) {
    const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L), f4 = XKeysymToKeycode(d, XK_F4);
    XTestFakeKeyEvent(d, alt, True, CurrentTime);
    XTestFakeKeyEvent(d, f4, True, CurrentTime);
    XTestFakeKeyEvent(d, f4, False, CurrentTime);
    XTestFakeKeyEvent(d, alt, False, CurrentTime);
    XFlush(d);
  });
  ASSERT_TRUE(alt_f4);
  EXPECT_EQ(alt_f4->kind, NativeOverlayResult::Kind::Cancelled);
}

}  // namespace
}  // namespace velnor::screenshot
