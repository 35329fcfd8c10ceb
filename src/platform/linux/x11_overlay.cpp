#include "platform/linux/x11_overlay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>

#include "platform/linux/x11_errors.h"

namespace velnor::platform {
namespace {

// Held by pointer: a shared image keeps the address of its segment record,
// which must stay where it is for as long as the image is put.
struct BackBuffer {
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shared = false;
  std::vector<uint8_t> own;  // the pixels of a plain image
};

Outcome<> check_layout(const BackBuffer& b) {
  if (b.image->bits_per_pixel != 32 || b.image->byte_order != LSBFirst || b.image->red_mask != 0xFF0000) {
    return fail(std::string("the screen's pixel format is not 32-bit BGRX"));
  }
  return ok_status();
}

}  // namespace

// What the windows of an overlay draw with: a connection of its own, the
// cursor, and a back buffer per monitor of one layout. They outlive the
// overlay: the first writes into a new 8 MB shared-memory buffer fault in
// every page, in this process and in the X server, which costs more than
// the drawing itself; kept, the next capture's first look only blits.
struct OverlaySurfaces {
  Display* display = nullptr;
  bool shm = false;
  Cursor cursor = 0;
  GC gc = nullptr;
  std::vector<Rect> monitors;
  std::vector<std::unique_ptr<BackBuffer>> buffers;

  static Result<std::unique_ptr<OverlaySurfaces>> make(const std::vector<Rect>& monitors) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return fail(std::string("cannot open the display"));
    auto s = std::make_unique<OverlaySurfaces>();
    s->display = d;
    s->monitors = monitors;
    register_quiet_display(d);
    int major, minor;
    Bool pixmaps;
    s->shm = XShmQueryVersion(d, &major, &minor, &pixmaps) == True;
    const int screen = DefaultScreen(d);
    s->cursor = XCreateFontCursor(d, XC_crosshair);
    s->gc = XCreateGC(d, RootWindow(d, screen), 0, nullptr);
    for (const Rect& r : monitors) {
      s->buffers.push_back(std::make_unique<BackBuffer>());
      auto made = s->make_buffer(*s->buffers.back(), DefaultVisual(d, screen), DefaultDepth(d, screen), r.width,
                                 r.height);
      if (!made) return fail(made.error());
    }
    return s;
  }

  // Every page of the back buffers written once, in this process (one
  // thread a buffer) and in the X server (which fills each shared buffer
  // with the screen under it), so that the first look only copies pixels.
  void fault_in() {
    std::vector<std::thread> writers;
    for (auto& b : buffers) {
      writers.emplace_back([image = b->image] {
        std::memset(image->data, 0, size_t(image->bytes_per_line) * size_t(image->height));
      });
    }
    for (auto& w : writers) w.join();
    for (size_t i = 0; i < buffers.size(); ++i) {
      if (buffers[i]->shared) {
        XShmGetImage(display, DefaultRootWindow(display), buffers[i]->image, monitors[i].x, monitors[i].y, AllPlanes);
      }
    }
    XSync(display, False);
    (void)take_errors(display);
  }

  ~OverlaySurfaces() {
    for (auto& b : buffers) release_buffer(*b);
    if (cursor) XFreeCursor(display, cursor);
    if (gc) XFreeGC(display, gc);
    XSync(display, False);
    unregister_quiet_display(display);
    XCloseDisplay(display);
  }

 private:
  Outcome<> make_buffer(BackBuffer& b, Visual* visual, int depth, int32_t w, int32_t h) {
    if (shm) {
      b.image = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &b.shm, unsigned(w), unsigned(h));
      if (b.image) {
        b.shm.shmid = shmget(IPC_PRIVATE, size_t(b.image->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
        if (b.shm.shmid >= 0) {
          b.shm.shmaddr = b.image->data = static_cast<char*>(shmat(b.shm.shmid, nullptr, 0));
          shmctl(b.shm.shmid, IPC_RMID, nullptr);
          if (b.shm.shmaddr != reinterpret_cast<char*>(-1)) {
            b.shm.readOnly = False;
            (void)take_errors(display);
            b.shared = XShmAttach(display, &b.shm) == True;
            XSync(display, False);
            if (b.shared && take_errors(display) == 0) return check_layout(b);
            b.shared = false;
            shmdt(b.shm.shmaddr);
          }
          b.shm.shmaddr = nullptr;
        }
        b.image->data = nullptr;
        XDestroyImage(b.image);
        b.image = nullptr;
      }
      shm = false;  // BadAccess or BadShmSeg: plain images from here on
    }
    b.own.assign(size_t(w) * size_t(h) * 4, 0);
    b.image = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(b.own.data()),
                           unsigned(w), unsigned(h), 32, w * 4);
    if (b.image == nullptr) return fail(std::string("XCreateImage failed"));
    return check_layout(b);
  }

  void release_buffer(BackBuffer& b) {
    if (b.image == nullptr) return;
    if (b.shared) {
      XShmDetach(display, &b.shm);
      b.image->data = nullptr;
      XDestroyImage(b.image);
      shmdt(b.shm.shmaddr);
    } else {
      b.image->data = nullptr;  // owned by `own`
      XDestroyImage(b.image);
    }
    b.image = nullptr;
  }
};

// The surfaces of the last overlay, waiting for the next one. An overlay
// takes them when its monitors are the same (a changed layout frees them)
// and hands them back when it closes; an overlay that starts while another
// holds them makes its own, which are freed when it closes.
class X11Overlays::SurfaceSlot {
 public:
  // Makes surfaces for the layout unless they wait in the slot already; an
  // open() meanwhile waits for them rather than making its own.
  void prepare(const std::vector<Rect>& monitors) {
    std::lock_guard making(making_);
    {
      std::lock_guard lock(mutex_);
      if (idle_ && same_layout(idle_->monitors, monitors)) return;
    }
    auto made = OverlaySurfaces::make(monitors);
    if (!made) return;
    (*made)->fault_in();
    std::unique_ptr<OverlaySurfaces> replaced;  // another layout's: freed outside the lock
    std::lock_guard lock(mutex_);
    replaced = std::move(idle_);
    idle_ = std::move(*made);
  }

  static bool same_layout(const std::vector<Rect>& a, const std::vector<Rect>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Rect& p, const Rect& q) {
      return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
    });
  }

  std::unique_ptr<OverlaySurfaces> take(const std::vector<Rect>& monitors) {
    std::unique_ptr<OverlaySurfaces> kept;
    {
      std::lock_guard making(making_);
      std::lock_guard lock(mutex_);
      kept = std::move(idle_);
    }
    if (kept && same_layout(kept->monitors, monitors)) return kept;
    return nullptr;  // none, or those of another layout (freed here, outside the lock)
  }

  // Surfaces that find the slot taken are freed on return, outside the lock.
  void give_back(std::unique_ptr<OverlaySurfaces> surfaces) {
    std::lock_guard lock(mutex_);
    if (!idle_) idle_ = std::move(surfaces);
  }

 private:
  std::mutex making_;  // held while surfaces are made for the slot
  std::mutex mutex_;
  std::unique_ptr<OverlaySurfaces> idle_;
};

namespace {

class X11OverlayWindows final : public OverlayWindows {
 public:
  static Result<std::unique_ptr<OverlayWindows>> create(const std::vector<Rect>& monitors,
                                                        std::shared_ptr<X11Overlays::SurfaceSlot> slot) {
    auto surfaces = slot->take(monitors);
    if (!surfaces) {
      auto made = OverlaySurfaces::make(monitors);
      if (!made) return fail(made.error());
      surfaces = std::move(*made);
    }
    auto w = std::unique_ptr<X11OverlayWindows>(new X11OverlayWindows(std::move(surfaces), std::move(slot)));
    auto made = w->make_windows(monitors);
    if (!made) return fail(made.error());
    return std::unique_ptr<OverlayWindows>(std::move(w));
  }

  ~X11OverlayWindows() override {
    XUngrabKeyboard(display_, CurrentTime);
    for (Window w : windows_) XDestroyWindow(display_, w);
    // Whatever the windows still had queued goes with them.
    XSync(display_, True);
    if (wake_fd_ >= 0) close(wake_fd_);
    const bool healthy = !connection_failed_ && take_errors(display_) == 0;
    if (healthy) slot_->give_back(std::move(surfaces_));
  }

  Outcome<> show(size_t keyboard_window) override {
    // Each back buffer goes out right behind its map request: the server
    // handles them in order, so the window is drawn without waiting for its
    // exposure (under a compositor the map alone takes it ~10 ms).
    for (size_t i = 0; i < windows_.size(); ++i) {
      XMapRaised(display_, windows_[i]);
      XImage* img = surfaces_->buffers[i]->image;
      put(i, {0, 0, img->width, img->height});
    }
    // The grab needs a viewable window; the server maps it soon after the request.
    const Window target = windows_.at(std::min(keyboard_window, windows_.size() - 1));
    int status = GrabNotViewable;
    for (int attempt = 0; attempt < 100; ++attempt) {
      status = XGrabKeyboard(display_, target, False, GrabModeAsync, GrabModeAsync, CurrentTime);
      if (status == GrabSuccess) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XSetInputFocus(display_, target, RevertToParent, CurrentTime);
    XFlush(display_);
    (void)take_errors(display_);
    if (status != GrabSuccess) return fail("keyboard grab refused (" + std::to_string(status) + ")");
    return ok_status();
  }

  Result<std::optional<OverlayInput>> next_input() override {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent ev;
        XNextEvent(display_, &ev);
        if (ev.type == MotionNotify) coalesce_motion(ev);
        if (auto in = translate(ev)) return std::optional<OverlayInput>(*in);
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        connection_failed_ = true;
        return fail(std::string("poll: ") + std::strerror(errno));
      }
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        (void)!read(wake_fd_, &n, sizeof n);
        return std::optional<OverlayInput>();
      }
      if (fds[0].revents & (POLLERR | POLLHUP)) {
        connection_failed_ = true;
        return fail(std::string("the display connection closed"));
      }
      // XPending reads what arrived.
    }
  }

  void wake() override {
    uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }

  OverlayBuffer buffer(size_t window) override {
    XImage* img = surfaces_->buffers.at(window)->image;
    return {reinterpret_cast<uint8_t*>(img->data), img->width, img->height, img->bytes_per_line};
  }

  void put(size_t window, Rect a) override {
    BackBuffer& b = *surfaces_->buffers.at(window);
    if (a.width <= 0 || a.height <= 0) return;
    if (b.shared) {
      XShmPutImage(display_, windows_[window], surfaces_->gc, b.image, a.x, a.y, a.x, a.y, unsigned(a.width),
                   unsigned(a.height), False);
    } else {
      XPutImage(display_, windows_[window], surfaces_->gc, b.image, a.x, a.y, a.x, a.y, unsigned(a.width), unsigned(a.height));
    }
    XFlush(display_);
  }

 private:
  X11OverlayWindows(std::unique_ptr<OverlaySurfaces> surfaces, std::shared_ptr<X11Overlays::SurfaceSlot> slot)
      : surfaces_(std::move(surfaces)), slot_(std::move(slot)), display_(surfaces_->display) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Events that reached the kept connection while no overlay was shown.
    XSync(display_, True);
    (void)take_errors(display_);
  }

  Outcome<> make_windows(const std::vector<Rect>& monitors) {
    if (wake_fd_ < 0) return fail(std::string("eventfd: ") + std::strerror(errno));
    const int screen = DefaultScreen(display_);
    Visual* visual = DefaultVisual(display_, screen);
    const int depth = DefaultDepth(display_, screen);
    for (const Rect& r : monitors) {
      XSetWindowAttributes attrs{};
      attrs.override_redirect = True;
      attrs.background_pixmap = None;
      attrs.cursor = surfaces_->cursor;
      attrs.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | ExposureMask;
      Window w = XCreateWindow(display_, RootWindow(display_, screen), r.x, r.y, unsigned(r.width),
                               unsigned(r.height), 0, depth, InputOutput, visual,
                               CWOverrideRedirect | CWBackPixmap | CWCursor | CWEventMask, &attrs);
      if (w == 0) return fail(std::string("XCreateWindow failed"));
      XStoreName(display_, w, "Velnor Screenshot");
      windows_.push_back(w);
    }
    XSync(display_, False);
    if (take_errors(display_) > 0) {
      connection_failed_ = true;  // its surfaces are not handed on
      return fail(std::string("the window system refused the overlay windows"));
    }
    return ok_status();
  }

  // Only the latest of a run of moves matters: a drag step paints once.
  void coalesce_motion(XEvent& ev) {
    while (XEventsQueued(display_, QueuedAfterReading) > 0) {
      XEvent next;
      XPeekEvent(display_, &next);
      if (next.type != MotionNotify) break;
      XNextEvent(display_, &ev);
    }
  }

  std::optional<size_t> index_of(Window w) const {
    for (size_t i = 0; i < windows_.size(); ++i) {
      if (windows_[i] == w) return i;
    }
    return std::nullopt;
  }

  std::optional<OverlayInput> translate(XEvent& ev) {
    OverlayInput in;
    auto index = index_of(ev.xany.window);
    if (!index) return std::nullopt;
    in.window = *index;
    switch (ev.type) {
      case ButtonPress:
      case ButtonRelease:
        in.kind = ev.type == ButtonPress ? OverlayInputKind::Press : OverlayInputKind::Release;
        in.point = {ev.xbutton.x_root, ev.xbutton.y_root};
        in.button = int(ev.xbutton.button);
        in.time_ms = ev.xbutton.time;
        return in;
      case MotionNotify:
        in.kind = OverlayInputKind::Motion;
        in.point = {ev.xmotion.x_root, ev.xmotion.y_root};
        return in;
      case KeyPress: {
        in.kind = OverlayInputKind::Key;
        KeySym sym = XLookupKeysym(&ev.xkey, 0);
        if (sym == XK_Escape) in.key = OverlayKey::Escape;
        // The overlay holds the keyboard, so the window manager never sees its close keys.
        else if (sym == XK_F4 && (ev.xkey.state & Mod1Mask)) in.key = OverlayKey::Close;
        else if (sym == XK_Return || sym == XK_KP_Enter) in.key = OverlayKey::Enter;
        return in;
      }
      case Expose:
        in.kind = OverlayInputKind::Repaint;
        in.area = {ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height};
        return in;
      default:
        return std::nullopt;
    }
  }

  std::unique_ptr<OverlaySurfaces> surfaces_;
  std::shared_ptr<X11Overlays::SurfaceSlot> slot_;
  Display* display_;
  int wake_fd_ = -1;
  bool connection_failed_ = false;
  std::vector<Window> windows_;
};

}  // namespace

X11Overlays::X11Overlays() : slot_(std::make_shared<SurfaceSlot>()) {}

X11Overlays::~X11Overlays() = default;

void X11Overlays::prepare(const std::vector<Rect>& monitors) {
  if (!monitors.empty()) slot_->prepare(monitors);
}

Result<std::unique_ptr<OverlayWindows>> X11Overlays::open(const std::vector<Rect>& monitors) {
  if (monitors.empty()) return fail(std::string("no monitors"));
  return X11OverlayWindows::create(monitors, slot_);
}

}  // namespace velnor::platform
