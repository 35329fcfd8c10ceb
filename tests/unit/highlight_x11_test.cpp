// The outline window on a real X display: drawn where asked, pointer events
// pass through to the window below, and excluded from captures while asked.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <future>
#include <iterator>

#include "platform/linux/image_decode.h"
#include "platform/linux/x11_highlight.h"
#include "platform/linux/x11_screen_grab.h"
#include "test_env.h"

namespace velnor::platform {
namespace {

// They draw on the display and click on it: only on a display of their own.
bool enabled() {
  const char* flag = std::getenv("VELNOR_X11_HIGHLIGHT_TESTS");
  return flag && std::string(flag) == "1" && std::getenv("DISPLAY");
}

bool wait_for(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Pixels of the outline's colour in the grabbed area.
int outline_pixels(ScreenGrab& grab, const Rect& area) {
  auto pixels = grab.grab(area);
  if (!pixels) return -1;
  int n = 0;
  for (size_t i = 0; i + 3 < pixels->rgba.size(); i += 4) {
    const uint8_t* p = &pixels->rgba[i];
    n += p[0] > 150 && p[1] > 200 && p[2] < 60;
  }
  return n;
}

TEST(HighlightX11, DrawnClickThroughAndExcludedFromCaptures) {
  if (!enabled()) GTEST_SKIP() << "draws on the display: run tests/cli/highlight_x11.sh";
  auto grab = X11ScreenGrab::open();
  Display* dpy = XOpenDisplay(nullptr);
  if (!grab || !dpy) GTEST_SKIP() << "no display";
  // A window below the outline that records clicks.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
  attributes.event_mask = ButtonPressMask | ExposureMask;
  Window below = XCreateWindow(dpy, DefaultRootWindow(dpy), 50, 50, 300, 200, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapRaised(dpy, below);
  XSync(dpy, False);

  X11Highlights highlights;
  auto surface = highlights.create();
  ASSERT_TRUE(surface) << surface.error();
  const Rect frame{97, 97, 46, 18};
  ASSERT_TRUE((*surface)->show(frame, HighlightStyle{}));
  EXPECT_TRUE(wait_for([&] { return outline_pixels(*grab, frame) > 50; }));

  // A click on the outline's border reaches the window below.
  XTestFakeMotionEvent(dpy, -1, frame.x + 1, frame.y + 9, 0);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XSync(dpy, False);
  bool clicked = wait_for([&] {
    XEvent e;
    while (XCheckTypedWindowEvent(dpy, below, ButtonPress, &e)) return true;
    return false;
  });
  EXPECT_TRUE(clicked);

  ASSERT_TRUE((*surface)->set_capture_excluded(true));
  EXPECT_EQ(outline_pixels(*grab, frame), 0);
  ASSERT_TRUE((*surface)->set_capture_excluded(false));
  EXPECT_TRUE(wait_for([&] { return outline_pixels(*grab, frame) > 50; }));
  (*surface)->hide();
  EXPECT_TRUE(wait_for([&] { return outline_pixels(*grab, frame) == 0; }));

  XDestroyWindow(dpy, below);
  XCloseDisplay(dpy);
}

TEST(HighlightX11, OutlinePixelsAreARoundedRingOfTheStyleColour) {
  auto pixels = paint_highlight_pixels(46, 18, HighlightStyle{});
  ASSERT_TRUE(pixels);
  auto at = [&](int x, int y) { return (*pixels)[size_t(y) * 46 + x]; };
  EXPECT_EQ(at(23, 9), 0u);                  // inside: transparent
  EXPECT_EQ(at(23, 0) >> 24, 0xFFu);         // the top edge: opaque
  EXPECT_EQ(at(23, 0) & 0xFFFFFFu, 0xB6F000u);
  EXPECT_LT(at(0, 0) >> 24, 0x80u);          // the rounded corner
  EXPECT_FALSE(paint_highlight_pixels(0, 5, HighlightStyle{}));
  EXPECT_FALSE(paint_highlight_pixels(40000, 5, HighlightStyle{}));
}

// The commands on a host whose screen reads and outline window are X11's.
TEST(HighlightX11, CursorRegionScreenshotHasNoOutlineAndTheOutlineComesBack) {
  if (!enabled()) GTEST_SKIP() << "draws on the display: run tests/cli/highlight_x11.sh";
  auto grab = X11ScreenGrab::open();
  Display* dpy = XOpenDisplay(nullptr);
  if (!grab || !dpy) GTEST_SKIP() << "no display";
  const int width = DisplayWidth(dpy, DefaultScreen(dpy)), height = DisplayHeight(dpy, DefaultScreen(dpy));
  XCloseDisplay(dpy);
  testing::TempProfile profile;
  json monitor{{"x", 0}, {"y", 0}, {"width", width}, {"height", height}, {"scale", 1.0}};
  auto fake = std::move(FakePlatform::from_scenario(json{{"monitors", json::array({monitor})}}).value());
  X11Highlights highlights;
  Platform p = fake->platform();
  p.screen_grab = grab.get();
  p.highlights = &highlights;
  app::Runtime runtime{2, 2};
  app::QueueUiThread ui;
  testing::NullEvents events;
  testing::NullExit exits;
  auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
  HostParts parts{context, p, &ui, &runtime, &events, &exits};
  auto host = std::make_unique<Host>(parts, std::make_shared<RuntimeLogState>(LogLevelRecord{}),
                                     *media::ExtensionAudioMediaState::create());
  auto call = [&](const std::string& command, json args) {
    auto answer = std::make_shared<std::promise<commands::CommandResult>>();
    auto future = answer->get_future();
    host->dispatcher().dispatch(commands::InvokeRequest{
        command, std::move(args), false, "main", [answer](commands::CommandResult r) { answer->set_value(std::move(r)); }});
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      ui.run_pending(std::chrono::milliseconds(5));
    }
    return future.get();
  };
  const Rect frame{97, 97, 46, 18};
  ASSERT_TRUE(call("show_ocr_word_highlight", {{"rect", {{"x", 100}, {"y", 100}, {"width", 40}, {"height", 12}}}}).ok());
  ASSERT_TRUE(wait_for([&] { return outline_pixels(*grab, frame) > 50; }));

  auto shot = call("screenshot_cursor_region", {{"x", 120}, {"y", 106}, {"scope", "word"}});
  ASSERT_TRUE(shot.ok()) << shot.error().dump();
  std::string path = shot.value()["path"].get<std::string>();
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = decode_image(bytes);
  ASSERT_TRUE(image) << image.error();
  int seen = 0;
  for (size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
    seen += image->rgba[i] > 150 && image->rgba[i + 1] > 200 && image->rgba[i + 2] < 60;
  }
  EXPECT_EQ(seen, 0);
  std::filesystem::remove(path);
  EXPECT_TRUE(wait_for([&] { return outline_pixels(*grab, frame) > 50; }));
  ASSERT_TRUE(call("hide_ocr_word_highlight", json::object()).ok());
  host.reset();
}

}  // namespace
}  // namespace velnor::platform
