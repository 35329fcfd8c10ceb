/*
 * Reads text from other programs over the accessibility bus, either under a screen point or from
 * an object with a given id. Each public read sets a deadline, takes its own reference to the
 * cached connection and hands both to a Reader, whose calls each get the time still left. The
 * point search narrows from application to window to the deepest object, then climbs through a few
 * ancestors; the id search goes breadth first through one process. Failed calls come back as empty
 * values, so a vanished object narrows or ends a search instead of raising an error.
 */
#include "platform/linux/atspi_accessibility.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace velnor::platform {

namespace {

using Steady = std::chrono::steady_clock;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
// AT-SPI's numbers: screen coordinates, text granularities, states.
constexpr uint32_t kScreenCoords = 0;
constexpr uint32_t kWordGranularity = 1;
constexpr uint32_t kLineGranularity = 3;
constexpr uint32_t kStateActive = 1;
constexpr uint32_t kStateShowing = 25;
// How deep the walk from a window to the object under the point may go.
constexpr int kMaxDepth = 48;
// The object under the point and this many of its ancestors are looked at.
constexpr int kAncestors = 2;

// An object on the accessibility bus.
struct Object {
  std::string bus;
  std::string path;
  // AT-SPI can answer "no object" with a reference to a special null path, so that counts as null
  // just like empty strings.
  bool null() const { return bus.empty() || path.empty() || path == kNullPath; }
};

// Owns one GVariant.
class Value {
 public:
  explicit Value(GVariant* v = nullptr) : v_(v) {}
  Value(Value&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
  Value& operator=(Value&&) = delete;
  ~Value() {
    if (v_) g_variant_unref(v_);
  }
  GVariant* get() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }

 private:
  GVariant* v_;
};

Object object_of(GVariant* so) {
  const char* bus = nullptr;
  const char* path = nullptr;
  // The & formats borrow the strings from the variant; they are copied into the Object so that it
  // outlives the caller's unref.
  g_variant_get(so, "(&s&o)", &bus, &path);
  return {bus ? bus : "", path ? path : ""};
}

// One read's calls, all before one deadline.
class Reader {
 public:
  Reader(GDBusConnection* bus, Steady::time_point deadline) : bus_(bus), deadline_(deadline) {}

  bool expired() const { return Steady::now() >= deadline_; }

  // The reply, or nothing on any failure (a gone object, no such method, time-out).
  Value call(const Object& o, const char* iface, const char* method, GVariant* args, const char* reply) {
    // Each call gets only what earlier ones left over: with 300 ms at the start and 120 ms spent,
    // the next may take 180 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Steady::now()).count();
    // Zero or less must not reach GLib as a timeout, since -1 there selects its much longer
    // default.
    if (left <= 0) {
      // The arguments arrive as a floating reference that the call would normally consume. As no
      // call is made, they are sunk and released here, or they would leak.
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return Value();
    }
    GError* error = nullptr;
    // A reply of a type other than `reply` is an error too, so callers can unpack the result with
    // the matching format without checking it again.
    GVariant* out = g_dbus_connection_call_sync(bus_, o.bus.c_str(), o.path.c_str(), iface, method, args,
                                                G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                static_cast<int>(left), nullptr, &error);
    if (error) g_error_free(error);
    return Value(out);
  }

  std::vector<Object> children(const Object& o) {
    std::vector<Object> out;
    Value reply = call(o, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    const char* bus = nullptr;
    const char* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) out.push_back({bus, path});
    g_variant_iter_free(iter);
    return out;
  }

  // Asks the bus daemon which process owns the object's connection; 0 means it could not be found
  // out.
  uint32_t pid(const Object& o) {
    Value reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", g_variant_new("(s)", o.bus.c_str()), "(u)");
    uint32_t pid = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &pid);
    return pid;
  }

  bool has_state(const Object& o, uint32_t state) {
    Value reply = call(o, kAccessible, "GetState", nullptr, "(au)");
    if (!reply) return false;
    GVariant* words = g_variant_get_child_value(reply.get(), 0);
    gsize count = 0;
    const auto* bits = static_cast<const uint32_t*>(g_variant_get_fixed_array(words, &count, sizeof(uint32_t)));
    // States form a bit set in 32-bit words: state 25 is bit 25 of word 0, state 33 would be bit 1
    // of word 1. The count check comes first, so a state beyond a short reply reads as not set.
    const bool set = state / 32 < count && (bits[state / 32] >> (state % 32)) & 1u;
    g_variant_unref(words);
    return set;
  }

  bool contains(const Object& o, Point p) {
    Value reply = call(o, kComponent, "Contains", g_variant_new("(iiu)", p.x, p.y, kScreenCoords), "(b)");
    gboolean inside = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &inside);
    return inside;
  }

  Object at_point(const Object& o, Point p) {
    Value reply =
        call(o, kComponent, "GetAccessibleAtPoint", g_variant_new("(iiu)", p.x, p.y, kScreenCoords), "((so))");
    if (!reply) return {};
    GVariant* so = g_variant_get_child_value(reply.get(), 0);
    Object out = object_of(so);
    g_variant_unref(so);
    return out;
  }

  std::string role_name(const Object& o) {
    Value reply = call(o, kAccessible, "GetRoleName", nullptr, "(s)");
    const char* role = nullptr;
    if (reply) g_variant_get(reply.get(), "(&s)", &role);
    return role ? role : "";
  }

  Object parent(const Object& o) {
    Value reply = call(o, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessible, "Parent"), "(v)");
    if (!reply) return {};
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    Object out;
    // A property arrives boxed and could hold any type. Unpacking the wrong one is a GLib usage
    // error, so anything but (so) leaves the null object, which ends the climb in read_at.
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE("(so)"))) out = object_of(boxed);
    g_variant_unref(boxed);
    return out;
  }

  std::string accessible_id(const Object& o) {
    Value reply = call(o, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessible, "AccessibleId"), "(v)");
    if (!reply) return {};
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    std::string out;
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    return out;
  }

  bool offers(const Object& o, const char* iface) {
    Value reply = call(o, kAccessible, "GetInterfaces", nullptr, "(as)");
    if (!reply) return false;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    const char* name = nullptr;
    bool found = false;
    while (g_variant_iter_next(iter, "&s", &name)) found = found || std::string_view(name) == iface;
    g_variant_iter_free(iter);
    return found;
  }

  // An end of -1 asks for everything up to the end of the text. Empty text and a failed call both
  // give nullopt.
  std::optional<std::string> text(const Object& o, int start, int end) {
    Value reply = call(o, kText, "GetText", g_variant_new("(ii)", start, end), "(s)");
    const char* text = nullptr;
    if (reply) g_variant_get(reply.get(), "(&s)", &text);
    if (!text || !*text) return std::nullopt;
    return std::string(text);
  }

  std::optional<std::string> first_selection(const Object& o) {
    Value count = call(o, kText, "GetNSelections", nullptr, "(i)");
    int n = 0;
    if (count) g_variant_get(count.get(), "(i)", &n);
    if (n <= 0) return std::nullopt;
    Value range = call(o, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)");
    int start = 0, end = 0;
    if (range) g_variant_get(range.get(), "(ii)", &start, &end);
    // Also covers a failed GetSelection call, which leaves both offsets at 0.
    if (end <= start) return std::nullopt;
    return text(o, start, end);
  }

  // The offset of the character under the point; nullopt over blank space
  // (toolkits answer the nearest offset for a point past a line's end).
  std::optional<int> offset_under(const Object& o, Point p) {
    Value reply = call(o, kText, "GetOffsetAtPoint", g_variant_new("(iiu)", p.x, p.y, kScreenCoords), "(i)");
    int offset = -1;
    if (reply) g_variant_get(reply.get(), "(i)", &offset);
    if (offset < 0) return std::nullopt;
    Value box = call(o, kText, "GetCharacterExtents", g_variant_new("(iu)", offset, kScreenCoords), "(iiii)");
    if (!box) return std::nullopt;
    Rect r;
    g_variant_get(box.get(), "(iiii)", &r.x, &r.y, &r.width, &r.height);
    // Allows one pixel around the character: a box at x 100 with width 8 becomes x 99 with width
    // 10. Points further off are treated as blank space.
    const Rect slack{r.x - 1, r.y - 1, r.width + 2, r.height + 2};
    if (!slack.contains(p)) return std::nullopt;
    return offset;
  }

  std::optional<std::string> string_at(const Object& o, int offset, uint32_t granularity) {
    Value reply = call(o, kText, "GetStringAtOffset", g_variant_new("(iu)", offset, granularity), "(sii)");
    const char* text = nullptr;
    int start = 0, end = 0;
    if (reply) g_variant_get(reply.get(), "(&sii)", &text, &start, &end);
    if (!text || !*text) return std::nullopt;
    return std::string(text);
  }

 private:
  GDBusConnection* bus_;
  Steady::time_point deadline_;
};

// The showing top-level window under the point, of the process `pid` (any
// when 0); the active window wins over the others.
Object window_at(Reader& r, Point p, uint32_t pid) {
  Object found;
  for (const auto& app : r.children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"})) {
    if (r.expired()) break;
    // Comparing the process first saves asking for the windows of every other program.
    if (pid != 0 && r.pid(app) != pid) continue;
    for (const auto& window : r.children(app)) {
      if (!r.has_state(window, kStateShowing) || !r.contains(window, p)) continue;
      if (r.has_state(window, kStateActive)) return window;
      // Keeps the first match but goes on looking, since a later window may be the active one.
      if (found.null()) found = window;
    }
  }
  return found;
}

std::optional<AccessibleTextAtPoint> read_at(Reader& r, Point p, uint32_t pid) {
  Object object = window_at(r, p, pid);
  if (object.null()) return std::nullopt;
  // Each answer is asked in turn for what lies under the point, until it names nothing or itself.
  // The depth limit ends the walk if objects keep referring to one another.
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    Object child = r.at_point(object, p);
    if (child.null() || (child.bus == object.bus && child.path == object.path)) break;
    object = std::move(child);
  }
  AccessibleTextAtPoint out;
  out.pid = r.pid(object);
  Object current = object;
  // Level 0 is the object itself, so with kAncestors at 2 up to three objects are looked at, and
  // `roles` lists them from the innermost outwards.
  for (int level = 0; level <= kAncestors && !current.null() && !r.expired(); ++level) {
    out.roles.push_back(r.role_name(current));
    // The innermost object offering text supplies selection, word and line; those further out add
    // only their roles.
    if (!out.text_surface && r.offers(current, kText)) {
      out.text_surface = true;
      out.selection = r.first_selection(current);
      if (auto offset = r.offset_under(current, p)) {
        out.word = r.string_at(current, *offset, kWordGranularity);
        out.line = r.string_at(current, *offset, kLineGranularity);
      }
    }
    current = r.parent(current);
  }
  // A read cut short by the time-out is no answer.
  if (r.expired()) return std::nullopt;
  return out;
}

// Breadth first through the windows of `pid`, at most this many objects.
constexpr size_t kMaxIdentifiedSearch = 20'000;

std::optional<std::string> find_identified_text(Reader& r, uint32_t pid, const std::string& id) {
  std::vector<Object> queue;
  for (const auto& app : r.children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"})) {
    if (r.expired()) return std::nullopt;
    if (r.pid(app) == pid) queue.push_back(app);
  }
  for (size_t next = 0; next < queue.size() && next < kMaxIdentifiedSearch && !r.expired(); ++next) {
    // Copied rather than referenced, because the push_back below may reallocate the queue.
    Object object = queue[next];
    // Entry 0 is an application root and is not compared. The first match ends the search even if
    // it has no text.
    if (next > 0 && r.accessible_id(object) == id) return r.text(object, 0, -1);
    for (auto& child : r.children(object)) {
      if (!child.null()) queue.push_back(std::move(child));
    }
  }
  // Reached when nothing matched, but also when the object limit or the deadline cut the search
  // short, so nullopt does not prove the object absent.
  return std::nullopt;
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(std::function<uint32_t(Point)> pid_at_point)
    : pid_at_point_(std::move(pid_at_point)) {}

AtspiAccessibility::~AtspiAccessibility() {
  if (connection_) g_object_unref(connection_);
}

// Returns a reference the caller must release, or null when no connection can be made. The extra
// reference keeps the connection alive for a running read even if another thread replaces the
// cached one meanwhile.
GDBusConnection* AtspiAccessibility::connection(int timeout_ms) {
  std::lock_guard lock(mutex_);
  if (connection_ && !g_dbus_connection_is_closed(connection_)) return G_DBUS_CONNECTION(g_object_ref(connection_));
  // A connection that has closed is dropped and a new one opened, so reads can recover after the
  // accessibility bus restarts.
  if (connection_) g_object_unref(std::exchange(connection_, nullptr));
  // The session bus names the accessibility bus (and starts it when needed).
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return nullptr;
  // The timeout is raised to at least 1 ms, as -1 would select GLib's default.
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                std::max(timeout_ms, 1), nullptr, nullptr);
  g_object_unref(session);
  if (!reply) return nullptr;
  const char* address = nullptr;
  // The address points into `reply`, which is therefore released only after the connection
  // attempt.
  g_variant_get(reply, "(&s)", &address);
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_variant_unref(reply);
  if (!connection_) return nullptr;
  // Losing the accessibility bus must not end this process.
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  return G_DBUS_CONNECTION(g_object_ref(connection_));
}

std::optional<AccessibleTextAtPoint> AtspiAccessibility::text_at_point(Point point, int timeout_ms) {
  // Taken before connecting, so time spent there shortens what is left for reading.
  const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
  GDBusConnection* bus = connection(timeout_ms);
  if (!bus) return std::nullopt;
  Reader reader(bus, deadline);
  // Without a callback the process is 0, which lets window_at accept windows of any process.
  auto found = read_at(reader, point, pid_at_point_ ? pid_at_point_(point) : 0);
  // The reader only borrows the connection, so the reference is given back after the last call.
  g_object_unref(bus);
  return found;
}

std::optional<std::string> AtspiAccessibility::text_by_accessible_id(uint32_t pid, const std::string& id,
                                                                   int timeout_ms) {
  // Both values also stand for failed lookups: pid() gives 0 and accessible_id() an empty string.
  // Letting them through would match objects that merely could not be read.
  if (pid == 0 || id.empty()) return std::nullopt;
  const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
  GDBusConnection* bus = connection(timeout_ms);
  if (!bus) return std::nullopt;
  Reader reader(bus, deadline);
  auto found = find_identified_text(reader, pid, id);
  g_object_unref(bus);
  return found;
}

}  // namespace velnor::platform
