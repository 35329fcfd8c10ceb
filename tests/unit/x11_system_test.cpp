#include "platform/linux/x11_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <filesystem>
#include <ostream>

namespace velnor::platform {

void PrintTo(const TopLevelWindow& w, std::ostream* os) { *os << "{window " << w.handle << ", pid " << w.pid << "}"; }

namespace {

TEST(X11System, ReportsNoWindowsVersionAndReadsProcessExecutables) {
  EXPECT_EQ(process_executable(static_cast<uint32_t>(getpid())), std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(process_executable(0), "");
  auto system = X11System::open();
  if (!system) GTEST_SKIP() << "no display";
  EXPECT_FALSE(system->os_version().known);
  (void)system->foreground();  // no window manager may mean no active window; it must not fail
}

// Frames and clients made the way a reparenting window manager makes them:
// override-redirect top-levels (no window manager of the display touches
// them) holding child windows that carry WM_STATE.
class FakeFrames {
 public:
  FakeFrames() : dpy_(XOpenDisplay(nullptr)) {}
  ~FakeFrames() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* display() const { return dpy_; }
  Window frame(int x, int y) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window w = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, 40, 40, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(dpy_, w);
    return sync(w);
  }
  Window child(Window parent) {
    Window w = XCreateSimpleWindow(dpy_, parent, 0, 0, 40, 40, 0, 0, 0);
    XMapWindow(dpy_, w);
    return sync(w);
  }
  Window client(Window parent, unsigned long pid) {
    Window w = child(parent);
    XChangeProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    set_wm_state(w, true);
    return sync(w);
  }
  void set_wm_state(Window w, bool on) {
    Atom wm_state = XInternAtom(dpy_, "WM_STATE", False);
    long state[2] = {1, 0};  // NormalState, no icon window
    if (on) {
      XChangeProperty(dpy_, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
    } else {
      XDeleteProperty(dpy_, w, wm_state);
    }
    sync(w);
  }
  Window raise(Window w) {
    XRaiseWindow(dpy_, w);
    return w;
  }
  Window sync(Window w) {
    XSync(dpy_, False);
    return w;
  }

 private:
  Display* dpy_;
};

// The look-ups remember which client each frame holds; every answer must
// still be the one a fresh walk of the frame gives, whatever happened to the
// client since.
TEST(X11System, ClientUnderThePointerFollowsReparentedAndDestroyedClients) {
  FakeFrames x;
  auto cached = X11System::open();
  if (!x.display() || !cached) GTEST_SKIP() << "no display";
  const int w = DisplayWidth(x.display(), DefaultScreen(x.display()));
  const int h = DisplayHeight(x.display(), DefaultScreen(x.display()));
  const Point pa{w - 60, h - 60}, pb{w - 60, h - 120};
  const Window frame_a = x.frame(pa.x - 20, pa.y - 20), frame_b = x.frame(pb.x - 20, pb.y - 20);
  // Other tests share the display: the frame goes back on top before each look-up.
  auto at = [&](Point p) {
    x.sync(x.raise(p.y == pa.y ? frame_a : frame_b));
    auto answer = cached->window_at_point(p);
    EXPECT_EQ(answer, X11System::open()->window_at_point(p)) << "at " << p.x << "," << p.y;
    return answer;
  };
  const Window box = x.child(frame_a);
  const Window first = x.client(box, 4201);
  EXPECT_EQ(at(pa), (TopLevelWindow{int64_t(first), 4201}));
  EXPECT_EQ(at(pa), (TopLevelWindow{int64_t(first), 4201}));
  EXPECT_EQ(cached->top_level_of(box), (TopLevelWindow{int64_t(first), 4201}));

  XDestroyWindow(x.display(), first);
  const Window second = x.client(box, 4202);
  EXPECT_EQ(at(pa), (TopLevelWindow{int64_t(second), 4202}));

  XReparentWindow(x.display(), second, frame_b, 0, 0);
  const Window third = x.client(frame_a, 4203);
  EXPECT_EQ(at(pa), (TopLevelWindow{int64_t(third), 4203}));
  EXPECT_EQ(at(pb), (TopLevelWindow{int64_t(second), 4202}));
  EXPECT_EQ(cached->top_level_of(box), (TopLevelWindow{int64_t(third), 4203}));

  XReparentWindow(x.display(), third, box, 0, 0);
  x.sync(third);
  EXPECT_EQ(at(pa), (TopLevelWindow{int64_t(third), 4203}));

  x.set_wm_state(third, false);  // withdrawn: the frame holds no client now
  EXPECT_EQ(at(pa).handle, int64_t(frame_a));

  x.set_wm_state(third, true);
  EXPECT_EQ(at(pa), (TopLevelWindow{int64_t(third), 4203}));
  XDestroyWindow(x.display(), frame_a);
  x.sync(frame_b);
  EXPECT_NE(cached->window_at_point(pa).handle, int64_t(third));
  EXPECT_EQ(at(pb), (TopLevelWindow{int64_t(second), 4202}));
  XDestroyWindow(x.display(), frame_b);
  x.sync(frame_b);
}

}  // namespace
}  // namespace velnor::platform
