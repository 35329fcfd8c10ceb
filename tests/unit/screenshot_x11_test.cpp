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

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdlib>
#include <future>
#include <thread>

#include "commands/screenshot/native_overlay.h"
#include "commands/screenshot/overlay_scene.h"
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

  // An overlay thread over the session, with its ready signal and its result.
  struct RunningOverlay {
    std::shared_ptr<OverlayCancel> cancel = std::make_shared<OverlayCancel>();
    std::promise<bool> ready;
    std::promise<std::optional<NativeOverlayResult>> result;
    std::thread thread;
    // Waits for the result; a failure, not a hang, when none comes: the overlay is cancelled.
    std::optional<NativeOverlayResult> finish(bool wait) {
      auto answer = result.get_future();
      const bool done = wait && answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      if (!done) cancel->signal();
      thread.join();
      return done ? answer.get() : std::nullopt;
    }
  };

  // Starts the overlay; true once it is shown.
  bool start_overlay(platform::X11Overlays& overlays, RunningOverlay& o) { return start_overlay(overlays, o, session()); }
  bool start_overlay(platform::X11Overlays& overlays, RunningOverlay& o, ScreenshotSession s) {
    NativeOverlayRun run{std::move(s), &overlays, platform::PointerMetrics{}, o.cancel};
    auto [ready_tx, ready_rx] = ReadyChannel::make();
    auto [result_tx, result_rx] = ResultChannel::make();
    ready_rx.on_receive([&o](std::optional<Outcome<>> r) { o.ready.set_value(r && r->ok()); });
    result_rx.on_receive([&o](std::optional<NativeOverlayResult> r) { o.result.set_value(std::move(r)); });
    auto ready_future = o.ready.get_future();
    o.thread = std::thread(run_native_overlay_thread, std::move(run), std::move(ready_tx), std::move(result_tx));
    return ready_future.wait_for(std::chrono::seconds(20)) == std::future_status::ready && ready_future.get();
  }

  // Runs an overlay and plays `input` once it is shown; answers its result.
  std::optional<NativeOverlayResult> run_overlay(const std::function<void(Display*)>& input) {
    platform::X11Overlays overlays;
    RunningOverlay o;
    if (!start_overlay(overlays, o)) return o.finish(false);
    // On a busy machine the first input can reach the screen before the
    // overlay holds the pointer: it is played again until the overlay answers.
    auto answer = o.result.get_future();
    bool done = false;
    for (int attempt = 0; attempt < 6 && !done; ++attempt) {
      input(x.d);
      done = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    if (!done) o.cancel->signal();
    o.thread.join();
    return done ? answer.get() : std::nullopt;
  }

  // Runs an overlay while `steps` look at the screen and end it; answers its result.
  std::optional<NativeOverlayResult> with_overlay(const std::function<void()>& steps) {
    platform::X11Overlays overlays;
    RunningOverlay o;
    const bool shown = start_overlay(overlays, o);
    if (shown) steps();
    return o.finish(shown);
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

using Rgb = std::array<int, 3>;

// What the screen shows at a point (the root window, as a screenshot reads it).
Rgb screen_pixel(Display* d, int x, int y) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return {-1, -1, -1};
  const unsigned long v = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return {int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)};
}

// Black at alpha 115 over a colour.
Rgb dimmed(Rgb c) {
  for (int& v : c) v = v * (255 - kDimAlpha) / 255;
  return c;
}

constexpr Rgb kFrame{kFrameRgb[0], kFrameRgb[1], kFrameRgb[2]};

bool near(const Rgb& a, const Rgb& b) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > 3) return false;
  }
  return true;
}

std::string text(const Rgb& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// Points of the screen and the colour each must show.
struct Look {
  std::vector<std::pair<platform::Point, Rgb>> points;
  // The first point that differs, or nothing when the screen shows the look.
  std::optional<std::string> mismatch(Display* d) const {
    for (const auto& [p, want] : points) {
      const Rgb got = screen_pixel(d, p.x, p.y);
      if (!near(got, want)) {
        return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ") shows " + text(got) + ", wants " + text(want);
      }
    }
    return std::nullopt;
  }
};

// Waits (generously: painting may lag on a busy machine) until the screen shows the look.
std::optional<std::string> wait_for_look(Display* d, const Look& look) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto miss = look.mismatch(d);
  while (miss && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    miss = look.mismatch(d);
  }
  return miss;
}

TEST_F(X11Screenshot, TheOverlayFramesTheActiveMonitorDimsTheOtherAndShowsTheDraggedRectangle) {
  ASSERT_EQ(monitors.size(), 2u);
  const platform::Rect left = monitors[0].bounds, right = monitors[1].bounds;
  // The overlay shows the desktop as it was (the pattern, or a compositor's own
  // background), bright or dimmed.
  auto bright = [&](int px, int py) { return std::make_pair(platform::Point{px, py}, screen_pixel(x.d, px, py)); };
  auto dark = [&](int px, int py) { return std::make_pair(platform::Point{px, py}, dimmed(screen_pixel(x.d, px, py))); };
  auto framed = [](int px, int py) { return std::make_pair(platform::Point{px, py}, kFrame); };
  // Before a drag: the active (first) monitor bright with its frame, the other dimmed.
  const Look first{{framed(left.x, left.y), framed(left.x + left.width - 1, left.y + 100),
                    framed(left.x + 200, left.y + left.height - 1), bright(left.x + 200, left.y + 200),
                    dark(right.x + 150, right.y + 150), dark(right.x + 1, right.y + 1)}};
  // Dragging from (100, 100) to (300, 260): everything dimmed but the
  // rectangle, which is bright and framed.
  const Look dragging{{framed(100, 100), framed(299, 180), framed(200, 101), bright(200, 180), dark(50, 50),
                       dark(350, 180), dark(left.x, left.y + 400), dark(right.x + 150, right.y + 150)}};
  std::vector<std::string> misses;
  auto expect_look = [&](const char* step, const Look& look) {
    if (auto miss = wait_for_look(x.d, look)) misses.push_back(std::string(step) + ": " + *miss);
  };
  auto result = with_overlay([&] {
    expect_look("first look", first);
    move(x.d, 100, 100);
    button(x.d, 1, true);
    move(x.d, 200, 180);
    move(x.d, 300, 260);
    expect_look("dragging", dragging);
    move(x.d, 102, 102);  // back to a 2 x 2 drag: too small to count
    button(x.d, 1, false);
    expect_look("after a 2 x 2 drag", first);
    const KeyCode esc = XKeysymToKeycode(x.d, XK_Escape);
    XTestFakeKeyEvent(x.d, esc, True, CurrentTime);
    XTestFakeKeyEvent(x.d, esc, False, CurrentTime);
    XFlush(x.d);
  });
  for (const auto& miss : misses) ADD_FAILURE() << miss;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, NativeOverlayResult::Kind::Cancelled);
  // Escape freed the keyboard: another client can take it.
  const int grab = XGrabKeyboard(x.d, DefaultRootWindow(x.d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  EXPECT_EQ(grab, GrabSuccess);
  XUngrabKeyboard(x.d, CurrentTime);
  const int pointer = XGrabPointer(x.d, DefaultRootWindow(x.d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                   None, None, CurrentTime);
  EXPECT_EQ(pointer, GrabSuccess);
  XUngrabPointer(x.d, CurrentTime);
  XSync(x.d, False);
}

// Overlays one after the other draw into the back buffers readied for the
// first one: each shows its own capture and active monitor, never what the
// previous one left there, also after the monitors change.
TEST_F(X11Screenshot, OverlaysOneAfterTheOtherShowTheirOwnCaptureAndLayout) {
  ASSERT_EQ(monitors.size(), 2u);
  const platform::Rect left = monitors[0].bounds, right = monitors[1].bounds;
  platform::X11Overlays overlays;
  auto bright = [&](int px, int py) { return std::make_pair(platform::Point{px, py}, screen_pixel(x.d, px, py)); };
  auto dark = [&](int px, int py) { return std::make_pair(platform::Point{px, py}, dimmed(screen_pixel(x.d, px, py))); };
  auto framed = [](int px, int py) { return std::make_pair(platform::Point{px, py}, kFrame); };
  std::vector<std::string> misses;
  auto show = [&](const char* step, ScreenshotSession s, const Look& look) {
    RunningOverlay o;
    if (!start_overlay(overlays, o, std::move(s))) {
      misses.push_back(std::string(step) + ": not shown");
      o.finish(false);
      return;
    }
    if (auto miss = wait_for_look(x.d, look)) misses.push_back(std::string(step) + ": " + *miss);
    o.finish(false);  // cancelled
    // Gone from the screen before the next one starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen_pixel(x.d, left.x, left.y) == kFrame || screen_pixel(x.d, right.x, right.y) == kFrame) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  // Readied as the start command does while it grabs the monitors.
  overlays.prepare({left, right});
  show("first overlay, the left monitor active", session(),
       {{framed(left.x, left.y), bright(left.x + 300, left.y + 300), dark(right.x + 300, right.y + 300)}});
  // A patch of the desktop changes; the next capture has the right monitor active.
  const platform::Point patch{right.x + 300, right.y + 300};
  XSetForeground(x.d, DefaultGC(x.d, 0), 0x20A040);
  XFillRectangle(x.d, DefaultRootWindow(x.d), DefaultGC(x.d, 0), patch.x - 50, patch.y - 50, 100, 100);
  XSync(x.d, False);
  auto second = session();
  second.initial_active_index = 1;
  show("second overlay, the right monitor active",
       std::move(second),
       {{framed(right.x, right.y), std::make_pair(patch, Rgb{0x20, 0xA0, 0x40}), dark(left.x + 300, left.y + 300),
         bright(right.x + 500, right.y + 300)}});
  // Another layout: one monitor over the left half only.
  ScreenshotSession one;
  one.session_id = 12;
  one.monitors.push_back({"", 0, uint32_t(left.width / 2), uint32_t(left.height), 1.0f, left.x, left.y});
  one.images.push_back(screen->capture_area({left.x, left.y, left.width / 2, left.height}).value());
  show("a layout of one smaller monitor", std::move(one),
       {{framed(left.x, left.y), framed(left.x + left.width / 2 - 1, left.y + 200), bright(left.x + 300, left.y + 300),
         bright(left.x + left.width / 2 + 100, left.y + 300)}});
  XClearWindow(x.d, DefaultRootWindow(x.d));
  XSync(x.d, False);
  for (const auto& miss : misses) ADD_FAILURE() << miss;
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
