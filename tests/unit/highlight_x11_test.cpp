// The outline window on a real X display: drawn where asked, pointer events
// pass through to the window below, and excluded from captures while asked.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

#include "platform/linux/x11_highlight.h"
#include "platform/linux/x11_screen_grab.h"

namespace velnor::platform {
namespace {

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

}  // namespace
}  // namespace velnor::platform
