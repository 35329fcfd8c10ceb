#include "platform/linux/x11_screen.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/x11_errors.h"
#include "support/pixel_order.h"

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

// The toolkit's window scale (GDK_SCALE), which a webview's device pixel ratio follows.
double toolkit_scale() {
  const char* v = std::getenv("GDK_SCALE");
  int n = v ? std::atoi(v) : 0;
  return n >= 1 ? double(n) : 1.0;
}

int shift_of(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// ZPixmap rows of 32 bits per pixel into `out` (sized width x height x 4) as
// RGBA; false for other layouts.
bool to_rgba(const XImage* img, int32_t width, int32_t height, std::vector<uint8_t>& out) {
  if (img->bits_per_pixel != 32 || img->byte_order != LSBFirst) return false;
  uint8_t* dst = out.data();
  const size_t row_bytes = size_t(width) * 4;
  if (img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 && img->blue_mask == 0xFF) {
    for (int32_t y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint8_t*>(img->data) + size_t(y) * size_t(img->bytes_per_line);
      pixels::swap_red_blue_opaque(row, dst + size_t(y) * row_bytes, size_t(width));
    }
    return true;
  }
  const int rs = shift_of(img->red_mask), gs = shift_of(img->green_mask), bs = shift_of(img->blue_mask);
  for (int32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(img->data + size_t(y) * size_t(img->bytes_per_line));
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      *dst++ = uint8_t(p >> rs);
      *dst++ = uint8_t(p >> gs);
      *dst++ = uint8_t(p >> bs);
      *dst++ = 255;
    }
  }
  return true;
}

// An image of the area's size whose pages are already in memory: made before
// the display's lock is taken, so that grabs of several monitors fault in
// their images side by side and only the copy out of the shared segment runs
// one after the other.
std::shared_ptr<RgbaImage> blank_image(const Rect& r) {
  auto out = std::make_shared<RgbaImage>();
  out->width = r.width;
  out->height = r.height;
  out->rgba.resize(size_t(r.width) * size_t(r.height) * 4);
  return out;
}

}  // namespace

struct X11Screen::ShmGrab {
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo info{};
  bool attached = false;
  ~ShmGrab() {
    if (attached) XShmDetach(display, &info);
    if (image) XDestroyImage(image);
    if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
  }
};

X11Screen::X11Screen(Display* display) : display_(display) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  // A remote server cannot reach our segments: it says so with BadAccess on attach.
  shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) == True;
  register_quiet_display(display_);
}

std::unique_ptr<X11Screen> X11Screen::open(const char* display_name) {
  Display* d = XOpenDisplay(display_name);
  if (d == nullptr) return nullptr;
  return std::unique_ptr<X11Screen>(new X11Screen(d));
}

X11Screen::~X11Screen() {
  grabs_.clear();
  if (display_) {
    unregister_quiet_display(display_);
    XCloseDisplay(display_);
  }
}

Result<SharedRgbaImage> X11Screen::capture_plain(const Rect& r, std::shared_ptr<RgbaImage> out) const {
  XImage* img = XGetImage(display_, DefaultRootWindow(display_), r.x, r.y, unsigned(r.width), unsigned(r.height),
                          AllPlanes, ZPixmap);
  (void)take_errors(display_);
  if (img == nullptr) return fail(std::string("XGetImage failed"));
  bool converted = to_rgba(img, r.width, r.height, out->rgba);
  XDestroyImage(img);
  if (!converted) return fail(std::string("unsupported screen pixel format"));
  return SharedRgbaImage(std::move(out));
}

Result<SharedRgbaImage> X11Screen::capture(const Monitor& monitor) const {
  const Rect r = monitor.bounds;
  if (r.width <= 0 || r.height <= 0) return fail(std::string("monitor has no pixels"));
  auto out = blank_image(r);
  std::lock_guard lock(mutex_);
  return capture_locked(r, std::move(out));
}

Result<SharedRgbaImage> X11Screen::capture_area(const Rect& area) const {
  std::lock_guard lock(mutex_);
  // Only the part of the area that lies on the screen can be read.
  // The root's size now: the cached screen size lags behind an XRandR change.
  XWindowAttributes root{};
  if (!XGetWindowAttributes(display_, DefaultRootWindow(display_), &root)) {
    return fail(std::string("XGetWindowAttributes failed"));
  }
  const int64_t x1 = std::max<int64_t>(area.x, 0), y1 = std::max<int64_t>(area.y, 0);
  const int64_t x2 = std::min<int64_t>(int64_t{area.x} + std::max(area.width, 0), root.width);
  const int64_t y2 = std::min<int64_t>(int64_t{area.y} + std::max(area.height, 0), root.height);
  if (x2 <= x1 || y2 <= y1) return fail(std::string("area lies outside the screen"));
  const Rect r{int32_t(x1), int32_t(y1), int32_t(x2 - x1), int32_t(y2 - y1)};
  return capture_locked(r, blank_image(r));
}

Result<SharedRgbaImage> X11Screen::capture_locked(const Rect& r, std::shared_ptr<RgbaImage> out) const {
  if (!shm_) return capture_plain(r, std::move(out));
  auto key = std::make_pair(r.width, r.height);
  auto it = grabs_.find(key);
  if (it == grabs_.end()) {
    auto grab = std::make_unique<ShmGrab>();
    grab->display = display_;
    ::Screen* screen = DefaultScreenOfDisplay(display_);
    grab->image = XShmCreateImage(display_, DefaultVisualOfScreen(screen), unsigned(DefaultDepthOfScreen(screen)),
                                  ZPixmap, nullptr, &grab->info, unsigned(r.width), unsigned(r.height));
    if (grab->image == nullptr) return capture_plain(r, std::move(out));
    grab->info.shmid = shmget(IPC_PRIVATE, size_t(grab->image->bytes_per_line) * size_t(r.height), IPC_CREAT | 0600);
    if (grab->info.shmid < 0) return capture_plain(r, std::move(out));
    grab->info.shmaddr = grab->image->data = static_cast<char*>(shmat(grab->info.shmid, nullptr, 0));
    // Marked for removal now: it goes away with the last attachment, even after a crash.
    shmctl(grab->info.shmid, IPC_RMID, nullptr);
    if (grab->info.shmaddr == reinterpret_cast<char*>(-1)) {
      grab->image->data = nullptr;
      return capture_plain(r, std::move(out));
    }
    grab->info.readOnly = False;
    (void)take_errors(display_);
    grab->attached = XShmAttach(display_, &grab->info) == True;
    XSync(display_, False);
    if (!grab->attached || take_errors(display_) > 0) {
      // BadAccess or BadShmSeg: this server cannot share memory with us.
      grab->attached = false;
      shm_ = false;
      return capture_plain(r, std::move(out));
    }
    // Areas of other sizes come and go; the segments of the last few stay.
    if (grabs_.size() >= 4) grabs_.clear();
    it = grabs_.emplace(key, std::move(grab)).first;
  }
  ShmGrab& grab = *it->second;
  Bool got = XShmGetImage(display_, DefaultRootWindow(display_), grab.image, r.x, r.y, AllPlanes);
  if (!got || take_errors(display_) > 0) {
    grabs_.erase(it);  // a BadShmSeg segment is never tried again
    return capture_plain(r, std::move(out));
  }
  if (!to_rgba(grab.image, r.width, r.height, out->rgba)) return fail(std::string("unsupported screen pixel format"));
  return SharedRgbaImage(std::move(out));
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
    // A monitor without outputs only splits the screen (xrandr --setmonitor): the toolkit does not see it.
    double page = info[i].noutput > 0 ? toolkit_scale() : 1.0;
    out.push_back(Monitor{bounds, work ? intersect(bounds, *work) : bounds, scale, page});
  }
  if (info) XRRFreeMonitors(info);
  if (out.empty()) {
    ::Screen* s = DefaultScreenOfDisplay(display_);
    Rect bounds{0, 0, WidthOfScreen(s), HeightOfScreen(s)};
    out.push_back(Monitor{bounds, work ? intersect(bounds, *work) : bounds, scale, toolkit_scale()});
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
