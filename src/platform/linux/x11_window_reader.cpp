/*
 * Takes a snapshot of one X11 window by querying the server over a private XCB connection. Opening
 * connects, finds the root window of the default screen and resolves the needed atoms once. Each
 * read then sends a batch of requests, collects the replies in the same order and turns them into
 * plain facts. Property replies pass through a small helper that copies them into words or bytes,
 * so nothing in the result points into XCB memory. Absent properties leave the defaults of the
 * facts in place.
 */
#include "platform/linux/x11_window_reader.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace velnor::platform {

// The order of these members must match the brace initialiser in open(): they share one type, so a
// swapped pair would compile and silently test the wrong atom.
struct X11WindowReader::Atoms {
  xcb_atom_t frame_extents, wm_state_net, hidden, max_vert, max_horz, above, skip_taskbar, wm_pid, wm_state,
      window_type, type_normal, type_dialog, utf8_string;
};

namespace {

// XCB allocates replies with malloc, so they must be released with free, not delete.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> take(T* reply) {
  return Reply<T>(reply, &std::free);
}

// Blocks for one round trip per name. The 0 asks the server to create an atom that does not exist
// yet, so XCB_ATOM_NONE comes back only when the request fails.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto reply = take(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                          nullptr));
  return reply ? reply->atom : XCB_ATOM_NONE;
}

xcb_get_property_cookie_t ask_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom) {
  // The length counts 4-byte units, so at most 4096 bytes arrive and a longer value is cut there.
  // The first 0 leaves the property in place.
  return xcb_get_property(c, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
}

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::vector<uint32_t> items;  // 32-bit properties
  std::string bytes;            // 8-bit properties
};

// Must be called once for each cookie. A failed request and an absent property both give nullopt;
// a 16-bit property gives a value with its type but no contents.
std::optional<Property> take_property(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  auto reply = take(xcb_get_property_reply(c, cookie, nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  Property p;
  p.type = reply->type;
  int length = xcb_get_property_value_length(reply.get());
  const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
  if (reply->format == 32) {
    // The length is in bytes and XCB packs 32-bit items in 4 bytes each, even on 64-bit systems:
    // 16 bytes make 4 items.
    p.items.resize(static_cast<size_t>(length) / 4);
    std::memcpy(p.items.data(), value, p.items.size() * 4);
  } else if (reply->format == 8) {
    p.bytes.assign(value, static_cast<size_t>(length));
  }
  return p;
}

bool has_atom(const std::optional<Property>& p, xcb_atom_t atom) {
  if (!p) return false;
  for (uint32_t item : p->items) {
    if (item == atom) return true;
  }
  return false;
}

// Latin-1 (the STRING type) to UTF-8.
std::string latin1_to_utf8(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      // Two bytes suffice for 0x80 to 0xFF: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<X11WindowReader> X11WindowReader::open(const char* display_name) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display_name, &screen_number);
  if (!c || xcb_connection_has_error(c)) {
    // A failed xcb_connect still returns an object that has to be released.
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  // No screens remain when the display names a screen number the server does not have.
  if (!it.rem) {
    xcb_disconnect(c);
    return nullptr;
  }
  auto atoms = std::make_unique<Atoms>(Atoms{
      intern(c, "_NET_FRAME_EXTENTS"), intern(c, "_NET_WM_STATE"), intern(c, "_NET_WM_STATE_HIDDEN"),
      intern(c, "_NET_WM_STATE_MAXIMIZED_VERT"), intern(c, "_NET_WM_STATE_MAXIMIZED_HORZ"),
      intern(c, "_NET_WM_STATE_ABOVE"), intern(c, "_NET_WM_STATE_SKIP_TASKBAR"), intern(c, "_NET_WM_PID"),
      intern(c, "WM_STATE"), intern(c, "_NET_WM_WINDOW_TYPE"), intern(c, "_NET_WM_WINDOW_TYPE_NORMAL"),
      intern(c, "_NET_WM_WINDOW_TYPE_DIALOG"), intern(c, "UTF8_STRING")});
  // The constructor is private, so make_unique cannot reach it. The reader owns the connection
  // from here on.
  return std::unique_ptr<X11WindowReader>(new X11WindowReader(c, it.data->root, std::move(atoms)));
}

X11WindowReader::X11WindowReader(xcb_connection_t* connection, uint32_t root, std::unique_ptr<Atoms> atoms)
    : connection_(connection), root_(root), atoms_(std::move(atoms)) {}

X11WindowReader::~X11WindowReader() { xcb_disconnect(connection_); }

std::optional<X11WindowFacts> X11WindowReader::read(uint64_t window) {
  std::lock_guard lock(mutex_);
  auto* c = connection_;
  auto w = static_cast<xcb_window_t>(window);
  const Atoms& a = *atoms_;
  // Every request goes out before the first reply is awaited: one round trip.
  auto attributes_cookie = xcb_get_window_attributes(c, w);
  auto geometry_cookie = xcb_get_geometry(c, w);
  // Geometry positions are relative to the parent, which may be a window manager's frame;
  // translating the window's own (0, 0) gives its place on the root.
  auto origin_cookie = xcb_translate_coordinates(c, w, root_, 0, 0);
  auto extents_cookie = ask_property(c, w, a.frame_extents);
  auto net_state_cookie = ask_property(c, w, a.wm_state_net);
  auto wm_state_cookie = ask_property(c, w, a.wm_state);
  auto pid_cookie = ask_property(c, w, a.wm_pid);
  auto type_cookie = ask_property(c, w, a.window_type);
  auto name_cookie = ask_property(c, w, XCB_ATOM_WM_NAME);
  auto class_cookie = ask_property(c, w, XCB_ATOM_WM_CLASS);
  auto hints_cookie = ask_property(c, w, XCB_ATOM_WM_HINTS);

  auto attributes = take(xcb_get_window_attributes_reply(c, attributes_cookie, nullptr));
  auto geometry = take(xcb_get_geometry_reply(c, geometry_cookie, nullptr));
  auto origin = take(xcb_translate_coordinates_reply(c, origin_cookie, nullptr));
  auto extents = take_property(c, extents_cookie);
  auto net_state = take_property(c, net_state_cookie);
  auto wm_state = take_property(c, wm_state_cookie);
  auto pid = take_property(c, pid_cookie);
  auto type = take_property(c, type_cookie);
  auto name = take_property(c, name_cookie);
  auto window_class = take_property(c, class_cookie);
  auto hints = take_property(c, hints_cookie);
  // Checked only after every reply has been collected, since an unclaimed reply would stay queued
  // in the connection. A broken connection ends here too.
  if (!attributes) return std::nullopt;

  X11WindowFacts f;
  f.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  f.override_redirect = attributes->override_redirect != 0;
  if (geometry) f.depth = geometry->depth;
  // The window can vanish between two requests, so either reply may be missing even though the
  // attributes arrived.
  if (geometry && origin) {
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    if (extents && extents->items.size() >= 4) {
      left = static_cast<int32_t>(extents->items[0]);
      right = static_cast<int32_t>(extents->items[1]);
      top = static_cast<int32_t>(extents->items[2]);
      bottom = static_cast<int32_t>(extents->items[3]);
    }
    // A client area of 800 x 600 at (105, 130) with extents 5, 5, 30, 5 gives a frame at (100,
    // 100) of 810 x 635.
    f.frame = Rect{origin->dst_x - left, origin->dst_y - top, geometry->width + left + right,
                   geometry->height + top + bottom};
  }
  f.hidden = has_atom(net_state, a.hidden);
  f.maximized_vert = has_atom(net_state, a.max_vert);
  f.maximized_horz = has_atom(net_state, a.max_horz);
  f.above = has_atom(net_state, a.above);
  f.skip_taskbar = has_atom(net_state, a.skip_taskbar);
  f.iconic = wm_state && !wm_state->items.empty() && wm_state->items[0] == 3;  // IconicState
  if (pid && !pid->items.empty()) f.pid = pid->items[0];
  // Looks only at the first listed type, the one the program prefers; a window without the
  // property does not count as utility.
  if (type && !type->items.empty()) f.utility = type->items[0] != a.type_normal && type->items[0] != a.type_dialog;
  // Bit 0 of the flags word says whether the input field after it is meaningful; otherwise the
  // default of true stands.
  if (hints && hints->items.size() >= 2 && (hints->items[0] & 1)) f.accepts_input = hints->items[1] != 0;
  if (name) f.name = name->type == a.utf8_string ? name->bytes : latin1_to_utf8(name->bytes);
  if (window_class) {
    const std::string& raw = window_class->bytes;  // "instance\0class\0"
    size_t split = raw.find('\0');
    // The copy stops at the next NUL: "xterm\0XTerm\0" splits at 5 and yields "XTerm".
    if (split != std::string::npos) f.window_class = std::string(raw.c_str() + split + 1);
  }
  return f;
}

}  // namespace velnor::platform
