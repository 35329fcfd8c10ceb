/*
 * Answers questions about the pointer and window frames over one X connection, with a mutex
 * serializing the queries. Position and button state come from the same pointer query, while a
 * frame is found by climbing the window tree to the root's child and measuring it with its border.
 */
#include "platform/linux/x11_pointer.h"

#include <X11/Xlib.h>

namespace velnor::platform {
namespace {

struct PointerState {
  Point root;
  unsigned int mask = 0;
};

// False means the pointer is not on the default root's screen, in which case the coordinates must
// not be used.
bool query_pointer(Display* d, PointerState& out) {
  Window root_return = 0, child = 0;
  int win_x = 0, win_y = 0;
  return XQueryPointer(d, DefaultRootWindow(d), &root_return, &child, &out.root.x, &out.root.y, &win_x, &win_y,
                       &out.mask) != 0;
}

// The child of the root that holds `w`: the window manager's frame, or `w`
// itself when nothing reparented it.
Window top_level(Display* d, Window w) {
  Window root = DefaultRootWindow(d);
  // The climb is bounded, and 0 reports either a failed query or a chain deeper than 64 levels.
  for (int depth = 0; depth < 64; ++depth) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &r, &parent, &children, &count)) return 0;
    // Xlib allocates the child list even though only the parent is wanted, so it is freed on each
    // step.
    if (children) XFree(children);
    if (parent == 0 || parent == root) return w;
    w = parent;
  }
  return 0;
}

}  // namespace

std::unique_ptr<X11Pointer> X11Pointer::open(const char* display_name) {
  Display* d = XOpenDisplay(display_name);
  if (!d) return nullptr;
  return std::unique_ptr<X11Pointer>(new X11Pointer(d));
}

X11Pointer::~X11Pointer() {
  if (display_) XCloseDisplay(display_);
}

Result<Point> X11Pointer::position() {
  std::lock_guard lock(mutex_);
  PointerState s;
  if (!query_pointer(display_, s)) return fail(std::string("the pointer is on another screen"));
  return s.root;
}

Result<bool> X11Pointer::primary_button_down() {
  std::lock_guard lock(mutex_);
  PointerState s;
  if (!query_pointer(display_, s)) return fail(std::string("the pointer is on another screen"));
  return (s.mask & Button1Mask) != 0;
}

Result<Rect> X11Pointer::window_frame(uint64_t native_handle) {
  std::lock_guard lock(mutex_);
  Window frame = top_level(display_, static_cast<Window>(native_handle));
  if (!frame) return fail("window 0x" + std::to_string(native_handle) + " has no frame");
  XWindowAttributes a;
  if (!XGetWindowAttributes(display_, frame, &a)) return fail(std::string("cannot read the window's frame"));
  Window child = 0;
  int x = 0, y = 0;
  // A window's origin lies inside its border, so the outer corner is at minus the border width.
  // With a border of 2, an 800 x 600 window yields a rectangle of 804 x 604.
  XTranslateCoordinates(display_, frame, DefaultRootWindow(display_), -a.border_width, -a.border_width, &x, &y,
                        &child);
  return Rect{x, y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

}  // namespace velnor::platform
