#include "platform/linux/x11_screen.h"

#include <algorithm>
#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace velnor::platform {
namespace {

// The desktop's work area (_NET_WORKAREA of the first desktop), when set.
std::optional<Rect> net_workarea(Display* d) {
  Atom prop = XInternAtom(d, "_NET_WORKAREA", True);
  if (prop == None) return std::nullopt;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success || data == nullptr) {
    return std::nullopt;
  }
  std::optional<Rect> out;
  if (format == 32 && count >= 4) {
    auto* v = reinterpret_cast<long*>(data);
    out = Rect{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
               static_cast<int32_t>(v[3])};
  }
  XFree(data);
  return out;
}

Rect intersect(const Rect& a, const Rect& b) {
  int32_t x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
  int32_t x2 = std::min(a.x + a.width, b.x + b.width), y2 = std::min(a.y + a.height, b.y + b.height);
  if (x2 <= x1 || y2 <= y1) return a;
  return {x1, y1, x2 - x1, y2 - y1};
}

// Scale from Xft.dpi when the desktop sets it (96 dpi = 1.0).
double desktop_scale(Display* d) {
  const char* dpi = XGetDefault(d, "Xft", "dpi");
  if (dpi == nullptr) return 1.0;
  double value = std::atof(dpi);
  return value > 0 ? value / 96.0 : 1.0;
}

}  // namespace

std::unique_ptr<X11Screen> X11Screen::open(const char* display_name) {
  Display* d = XOpenDisplay(display_name);
  if (d == nullptr) return nullptr;
  return std::unique_ptr<X11Screen>(new X11Screen(d));
}

X11Screen::~X11Screen() {
  if (display_) XCloseDisplay(display_);
}

std::vector<Monitor> X11Screen::monitors() const {
  std::lock_guard lock(mutex_);
  std::vector<Monitor> out;
  double scale = desktop_scale(display_);
  auto work = net_workarea(display_);
  int count = 0;
  XRRMonitorInfo* info = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
  for (int i = 0; info && i < count; ++i) {
    Rect bounds{info[i].x, info[i].y, info[i].width, info[i].height};
    out.push_back(Monitor{bounds, work ? intersect(bounds, *work) : bounds, scale});
  }
  if (info) XRRFreeMonitors(info);
  if (out.empty()) {
    ::Screen* s = DefaultScreenOfDisplay(display_);
    Rect bounds{0, 0, WidthOfScreen(s), HeightOfScreen(s)};
    out.push_back(Monitor{bounds, work ? intersect(bounds, *work) : bounds, scale});
  }
  return out;
}

std::optional<Point> X11Screen::cursor_position() const {
  std::lock_guard lock(mutex_);
  Window root, child;
  int rx, ry, wx, wy;
  unsigned int mask;
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
    return std::nullopt;
  }
  return Point{rx, ry};
}

}  // namespace velnor::platform
