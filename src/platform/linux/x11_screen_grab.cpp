/*
 * Reads a rectangle of the root window over a private connection and returns it as tightly packed
 * RGBA bytes. The quiet-error registration brackets the connection's life, from just after it is
 * opened to just before it is closed. Each grab holds the mutex from the size query to the last
 * pixel, so callers on several threads take turns.
 */
#include "platform/linux/x11_screen_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/linux/x11_errors.h"

namespace velnor::platform {
namespace {

// Counts the zero bits below a colour mask: 0xFF0000 gives 16, 0xFF gives 0. The test on mask
// itself ends the loop for an empty mask, which gives 0.
int shift_of(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

std::unique_ptr<X11ScreenGrab> X11ScreenGrab::open(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (!display) return nullptr;
  register_quiet_display(display);  // a failed read answers an error instead of ending the program
  return std::unique_ptr<X11ScreenGrab>(new X11ScreenGrab(display));
}

X11ScreenGrab::~X11ScreenGrab() {
  unregister_quiet_display(display_);
  XCloseDisplay(display_);
}

Result<ScreenPixels> X11ScreenGrab::grab(const Rect& area) {
  std::lock_guard lock(mutex_);
  Window root = DefaultRootWindow(display_);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, root, &attributes)) return fail(std::string("XGetWindowAttributes failed"));
  // Only the part of the area that lies on the screen can be read.
  int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  // Right and bottom edges are exclusive. An area at x = -10 with width 50 becomes 0 to 40, so the
  // result can be smaller than what was asked for.
  int x1 = std::min(area.x + area.width, attributes.width), y1 = std::min(area.y + area.height, attributes.height);
  if (x1 <= x0 || y1 <= y0) return fail(std::string("area lies outside the screen"));
  XImage* image = XGetImage(display_, root, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                            AllPlanes, ZPixmap);
  if (!image) return fail(std::string("XGetImage failed"));
  ScreenPixels out;
  out.width = static_cast<uint32_t>(x1 - x0);
  out.height = static_cast<uint32_t>(y1 - y0);
  out.rgba.resize(size_t{out.width} * out.height * 4);
  int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
  for (uint32_t y = 0; y < out.height; ++y) {
    uint8_t* dst = out.rgba.data() + size_t{y} * out.width * 4;
    for (uint32_t x = 0; x < out.width; ++x, dst += 4) {
      // XGetPixel deals with the image's byte order and pixel size, so the masks alone decide
      // where each channel lies.
      unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      dst[0] = static_cast<uint8_t>((p & image->red_mask) >> rs);
      dst[1] = static_cast<uint8_t>((p & image->green_mask) >> gs);
      dst[2] = static_cast<uint8_t>((p & image->blue_mask) >> bs);
      dst[3] = 255;
    }
  }
  XDestroyImage(image);
  return out;
}

}  // namespace velnor::platform
