/*
 * Answers questions about windows and processes from X properties, the window tree and /proc. The
 * queries that talk to the server take mutex_ once and then work through free helpers and the
 * _locked methods, which expect it to be held; the mutex is not recursive, so those must not call
 * back into a locking query. Most of the work is getting from a window, a point or the focus to
 * the client window that carries WM_STATE, by walking up to the child of the root and then
 * searching down. The clients found are kept per frame and checked against the live tree before
 * they are used again.
 */
#include "platform/linux/x11_system.h"

#include <fstream>

#include "platform/linux/x11_errors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <cctype>
#include <unordered_map>
#include <vector>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/linux/x11_errors.h"

namespace velnor::platform {
namespace {

// One property of `w` as raw items; nullopt when it is missing.
std::optional<std::string> property(Display* d, Window w, const char* name, Atom type, int item_size) {
  // With only-if-exists set, a name that nobody has interned yields None, and then no window can
  // have such a property.
  Atom atom = XInternAtom(d, name, True);
  if (atom == None) return std::nullopt;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so up to 256 KiB are read and anything longer is cut
  // off.
  if (XGetWindowProperty(d, w, atom, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  // Xlib hands 32-bit items back as longs.
  size_t bytes = count * (format == 32 ? sizeof(long) : static_cast<size_t>(item_size));
  // Copied by length, since the items may contain zero bytes. One 32-bit item takes 8 bytes here
  // where long has 64 bits.
  std::string out(reinterpret_cast<char*>(data), bytes);
  XFree(data);
  if (actual == None) return std::nullopt;
  return out;
}

// The first item of a 32-bit property. A property of another type comes back without items, so the
// size test turns it away as well.
std::optional<unsigned long> cardinal(Display* d, Window w, const char* name, Atom type) {
  auto raw = property(d, w, name, type, 4);
  if (!raw || raw->size() < sizeof(long)) return std::nullopt;
  return *reinterpret_cast<const unsigned long*>(raw->data());
}

// Prefers the UTF-8 title and falls back to the older WM_NAME; a window with neither gets an empty
// title.
std::string title_of(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  if (auto name = property(d, w, "_NET_WM_NAME", utf8, 1)) return *name;
  if (auto name = property(d, w, "WM_NAME", XA_STRING, 1)) return *name;
  return {};
}

// The top-level window that holds `w` (its child of the root window).
Window top_level(Display* d, Window w) {
  Window root = None, parent = None, *children = nullptr;
  unsigned int count = 0;
  // Climbs one parent per round trip. If a window vanishes on the way, the query fails and the
  // last window reached is returned; the root itself has no parent and is returned as it is.
  while (w != None && XQueryTree(d, w, &root, &parent, &children, &count)) {
    if (children) XFree(children);
    if (parent == root || parent == None) return w;
    w = parent;
  }
  return w;
}

// Returns the class part of WM_CLASS, not the instance name. Xlib allocates both strings, so both
// are freed even though one is unused.
std::string window_class(Display* d, Window w) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return {};
  std::string out = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

}  // namespace

// A stored pid of 0 counts as no pid, so callers can use 0 for unknown.
std::optional<uint32_t> x11_net_wm_pid(Display* display, unsigned long window) {
  auto pid = cardinal(display, static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL);
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<uint32_t>(*pid);
}

// The error_code overload keeps a vanished or unreadable process from throwing; it gives an empty
// string.
std::string process_executable(uint32_t pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : target.string();
}

std::unique_ptr<X11System> X11System::open(const char* display_name) {
  Display* d = XOpenDisplay(display_name);
  if (!d) return nullptr;
  register_quiet_display(d);  // windows vanish between requests
  return std::unique_ptr<X11System>(new X11System(d));
}

X11System::~X11System() {
  if (!display_) return;
  unregister_quiet_display(display_);
  XCloseDisplay(display_);
}

std::optional<ForegroundProcess> X11System::foreground() const {
  std::lock_guard lock(mutex_);
  auto active = cardinal(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active || *active == 0) return std::nullopt;
  Window w = static_cast<Window>(*active);
  ForegroundProcess out;
  out.window = w;
  // A window without a pid is still reported: its title and class are filled in below, while pid
  // and exe keep their defaults.
  if (auto pid = x11_net_wm_pid(display_, w)) {
    out.pid = *pid;
    out.exe = process_executable(out.pid);
  }
  out.title = title_of(display_, w);
  out.window_class = window_class(display_, w);
  return out;
}

namespace {

bool has_wm_state(Display* d, Window w) {
  Atom wm_state = XInternAtom(d, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Asks for zero items, because only the existence of the property matters: the type comes back
  // as None when the window does not have it.
  const bool found = XGetWindowProperty(d, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                                        &data) == Success && type != None;
  if (data) XFree(data);
  return found;
}

// The window with WM_STATE at or below w (breadth first), as window managers
// reparent clients into frames: the client, then its ancestors up to w; empty
// when there is none.
std::vector<Window> find_client_path(Display* d, Window w) {
  // Records under which window each child was found, so that the path can be rebuilt upwards. If
  // frame 10 holds 20 and 20 holds client 30, the result is {30, 20, 10}. The start window has no
  // entry, and the rebuilding stops there before looking one up.
  std::unordered_map<Window, Window> parents;
  std::vector<Window> level{w};
  // Looks at w and at most three levels below it, which bounds the round trips; a client nested
  // deeper is not found.
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window candidate : level) {
      if (has_wm_state(d, candidate)) {
        std::vector<Window> path{candidate};
        while (path.back() != w) path.push_back(parents.at(path.back()));
        return path;
      }
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(d, candidate, &root, &parent, &children, &n) && children) {
        for (unsigned int i = 0; i < n; ++i) parents.emplace(children[i], candidate);
        next.insert(next.end(), children, children + n);
        XFree(children);
      }
    }
    level = std::move(next);
  }
  return {};
}

// None means either that the query failed or that w is the root.
Window parent_of(Display* d, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return None;
  if (children) XFree(children);
  return parent;
}

// Whether a client found earlier is still the one: it has WM_STATE and sits
// where it was (a destroyed window fails both, a reparented one the second).
bool still_in_place(Display* d, Window client, const std::vector<unsigned long>& ancestors) {
  // For client 30 with ancestors {20, 10}, the parent of 30 must still be 20 and the parent of 20
  // still 10. With no ancestors the frame was itself the client, and WM_STATE alone decides.
  if (!has_wm_state(d, client)) return false;
  Window w = client;
  for (unsigned long expected : ancestors) {
    w = parent_of(d, w);
    if (w == None || w != expected) return false;
  }
  return true;
}

// The child of the root that holds w.
Window top_of(Display* d, Window w) {
  // Unlike top_level, this gives 0 for the root itself, for a failed query and after 64 steps, so
  // a nonzero result was seen as a direct child of the root.
  Window root = DefaultRootWindow(d);
  for (int guard = 0; guard < 64 && w != 0 && w != root; ++guard) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &r, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

}  // namespace

uint32_t X11System::window_pid_locked(unsigned long window) const {
  if (auto pid = cardinal(display_, window, "_NET_WM_PID", XA_CARDINAL); pid && *pid != 0) return uint32_t(*pid);
  // Without the property, the X server is asked which process owns the connection that created the
  // window.
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  uint32_t pid = 0;
  if (XResQueryClientIds(display_, 1, &spec, &count, &values) == Success) {
    // Entries without a usable pid are passed over; the first positive one wins.
    for (long i = 0; i < count && pid == 0; ++i) {
      const pid_t p = XResGetClientPid(&values[i]);
      if (p > 0) pid = uint32_t(p);
    }
    XResClientIdsDestroy(count, values);
  }
  return pid;
}

TopLevelWindow X11System::client_of_locked(unsigned long window) const {
  if (window == 0) return {};
  // Resolved before the WM_STATE test, so a window that cannot be followed up to the root gives an
  // empty result even if it has WM_STATE.
  const Window top = top_of(display_, window);
  if (top == 0) return {};
  if (has_wm_state(display_, window)) return {int64_t(window), window_pid_locked(window)};
  // The window may be a child inside the client, such as a focused input field, so the search
  // starts again from the top of its tree.
  return client_in_frame_locked(top);
}

std::optional<TopLevelWindow> X11System::cached_client_locked(unsigned long frame) const {
  auto it = frame_clients_.find(frame);
  if (it == frame_clients_.end()) return std::nullopt;
  FrameClient& known = it->second;
  // A stale entry is dropped here, and the caller then walks the frame anew.
  if (!still_in_place(display_, known.client, known.ancestors)) {
    frame_clients_.erase(it);
    return std::nullopt;
  }
  if (known.pid == 0) known.pid = window_pid_locked(known.client);  // it may have set _NET_WM_PID since
  return TopLevelWindow{int64_t(known.client), known.pid};
}

TopLevelWindow X11System::client_in_frame_locked(unsigned long frame) const {
  constexpr size_t kMaxFrames = 64;  // more top-levels than a desktop shows at once
  if (auto cached = cached_client_locked(frame)) return *cached;
  const std::vector<Window> path = find_client_path(display_, frame);
  // This fallback is not cached, so a client that appears in the frame later is found by the next
  // call.
  if (path.empty()) return {int64_t(frame), window_pid_locked(frame)};
  // The path {30, 20, 10} is stored as client 30 with ancestors {20, 10}, the order in which
  // still_in_place climbs.
  FrameClient found{path.front(), std::vector<unsigned long>(path.begin() + 1, path.end()), 0};
  found.pid = window_pid_locked(found.client);
  if (frame_clients_.size() >= kMaxFrames) frame_clients_.clear();  // entries of closed windows go with the rest
  frame_clients_[frame] = found;
  return {int64_t(found.client), found.pid};
}

TopLevelWindow X11System::window_at_point(Point p) const {
  std::lock_guard lock(mutex_);
  const Window root = DefaultRootWindow(display_);
  Window child = 0;
  int x = 0, y = 0;
  // Translating from the root to the root leaves the point unchanged; the call is made for child,
  // the mapped child of the root that contains the point. It is 0 over the bare root.
  if (!XTranslateCoordinates(display_, root, root, p.x, p.y, &x, &y, &child) || child == 0) return {};
  return client_in_frame_locked(child);
}

TopLevelWindow X11System::active_window() const {
  std::lock_guard lock(mutex_);
  auto active = cardinal(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // Once the window manager names an active window, that answer stands even if it resolves to
  // nothing; the input focus is only asked when none is named.
  if (active && *active != 0) return client_of_locked(*active);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  if (focus == None || focus == PointerRoot) return {};
  return client_of_locked(focus);
}

TopLevelWindow X11System::top_level_of(uint64_t native_handle) const {
  std::lock_guard lock(mutex_);
  // Tested before any climb, so a handle that already has WM_STATE is answered without being
  // traced to the root.
  if (has_wm_state(display_, Window(native_handle))) return {int64_t(native_handle), window_pid_locked(native_handle)};
  return client_of_locked(native_handle);
}

// Takes no lock, as it reads /proc and never uses the display connection.
std::optional<std::string> X11System::process_name(uint32_t pid) const {
  if (pid == 0) return std::nullopt;
  std::string name = process_executable(pid);
  if (name.empty()) {
    // Another user's process hides its executable but not its command name.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    if (!comm || !std::getline(comm, name) || name.empty()) return std::nullopt;
  }
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  // A path such as /usr/bin/Foo ends up as foo.
  name = name.substr(name.find_last_of('/') + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool X11System::window_visible(uint64_t native_handle) const {
  std::lock_guard lock(mutex_);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, Window(native_handle), &attributes)) return false;
  // IsViewable requires all ancestors to be mapped too, so a mapped window inside an unmapped
  // frame counts as not visible. Being covered by other windows makes no difference.
  return attributes.map_state == IsViewable;
}

std::vector<StackedWindow> X11System::stacking_order() const {
  std::lock_guard lock(mutex_);
  std::vector<StackedWindow> out;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return out;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    // A window closed since the query fails here and is left out.
    if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput) {
      continue;
    }
    // X reports the size without the border but the position of the border's outer corner. A width
    // of 100 with a border of 2 therefore becomes 104, while x and y stay as they are.
    out.push_back({uint64_t(children[i]), Rect{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width}});
  }
  if (children) XFree(children);
  return out;
}

// The result is a direct child of the root, the same kind of handle that stacking_order lists, so
// the two can be compared.
uint64_t X11System::stacked_window_of(uint64_t native_handle) const {
  std::lock_guard lock(mutex_);
  if (native_handle == 0) return 0;
  return top_of(display_, Window(native_handle));
}

std::string X11System::window_title(uint64_t window) const {
  std::lock_guard lock(mutex_);
  if (window == 0) return {};
  return title_of(display_, static_cast<Window>(window));
}

std::optional<WindowFacts> X11System::window_facts(uint64_t window) const {
  std::lock_guard lock(mutex_);
  XWindowAttributes attrs;
  // The attributes themselves are not used; the call tests that the window still exists before the
  // other reads.
  if (window == 0 || !XGetWindowAttributes(display_, static_cast<Window>(window), &attrs)) return std::nullopt;
  WindowFacts out;
  out.window_class = window_class(display_, static_cast<Window>(window));
  out.pid = x11_net_wm_pid(display_, window).value_or(0);
  out.title = title_of(display_, static_cast<Window>(window));
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  if (focus == None || focus == PointerRoot) {
    out.focus_detail = "focusHwnd=None";
  } else {
    // The focus often sits on an inner window, so its top-level window is described beside it.
    Window root = top_level(display_, focus);
    out.focus_detail = "focusHwnd=Some(" + std::to_string(focus) + ") focusClass=" + window_class(display_, focus) +
                       " focusRootHwnd=Some(" + std::to_string(root) + ") focusRootClass=" +
                       window_class(display_, root);
  }
  return out;
}

}  // namespace velnor::platform
