// The GDBus notification backend against a tiny notification server that the
// test itself puts on a private session bus. Runs under
// tests/cli/notifications_dbus.sh (dbus-run-session, VELNOR_DBUS_TEST=1).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/linux/dbus_notifications.h"

namespace velnor::platform {
namespace {

constexpr const char* kIface = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// GDBus checks incoming calls against this description before on_call sees them. The argument
// types of Notify must therefore match the format string used there to unpack them.
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/><arg type='s'/>"
    "<arg type='as'/><arg type='a{sv}'/><arg type='i'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

// Answers the three methods on a connection and thread of its own.
class TinyServer {
 public:
  // An urgency of 255 means that no such hint arrived, which keeps a missing hint apart from a
  // real urgency of 0.
  struct Received {
    std::string app, summary, body;
    uint32_t replaces = 0;
    std::vector<std::string> actions;
    uint8_t urgency = 255;
  };

  TinyServer() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // The constructor returns only after the name has been requested, so the caller can use the
    // service right away.
    std::promise<void> ready;
    thread_ = std::thread([&] {
      // Calls on a registered object are delivered to the context that was the thread's default at
      // registration. The push therefore has to come first, or loop_ would never see them.
      g_main_context_push_thread_default(context_);
      // A connection of its own, not the shared session one, makes the server a separate peer on
      // the bus, so messages really travel between it and the client.
      conn_ = g_dbus_connection_new_for_address_sync(
          std::getenv("DBUS_SESSION_BUS_ADDRESS"),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&TinyServer::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(conn_, kPath, info->interfaces[0], &vtable, this, nullptr, nullptr);
      // The registration keeps its own reference to the interface description, so the parsed node
      // can be released here.
      g_dbus_node_info_unref(info);
      // The name is requested only after the object is registered. A client that finds the name
      // can thus also reach the object.
      GVariant* owned = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", kIface, 4u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
      // Calls that arrive between this point and the start of the loop wait in the context and are
      // handled once it runs.
      ready.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    ready.get_future().wait();
  }
  // The order matters: the thread uses the connection and the context until it is joined, so both
  // may be released only after that.
  ~TinyServer() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Runs on the test's thread and, from on_call, on the server's own. No destination is named, so
  // the signal goes to all who listen, and the flush waits until it has been written out. A
  // floating params is taken over by the call.
  void emit(const char* signal, GVariant* params) {
    g_dbus_connection_emit_signal(conn_, nullptr, kPath, kIface, signal, params, nullptr);
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // The method table needs a plain C function, so this is static and gets its object back through
  // data, the pointer given at registration.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<TinyServer*>(data);
    std::string name = method;
    if (name == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "Notify") {
      Received r;
      const gchar *app, *icon, *summary, *body;
      GVariantIter *actions, *hints;
      gint32 timeout;
      // The & forms lend pointers into params and copy nothing, so the strings are copied into r
      // below. The two iterators are owned here and must be freed.
      g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &r.replaces, &icon, &summary, &body, &actions, &hints, &timeout);
      r.app = app;
      r.summary = summary;
      r.body = body;
      const gchar* action;
      while (g_variant_iter_loop(actions, "&s", &action)) r.actions.emplace_back(action);
      const gchar* key;
      GVariant* value;
      // The loop function releases value on each round by itself. Leaving the loop early would
      // leave one reference over.
      while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) {
        if (std::string(key) == "urgency") r.urgency = g_variant_get_byte(value);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      uint32_t id;
      {
        // The lock covers the list and the counter, since received() reads from the test's thread.
        std::lock_guard lock(self->mutex_);
        self->received_.push_back(r);
        // A new notification gets the next number, starting at 1. A replacement keeps the id it
        // names and uses up no number.
        id = r.replaces ? r.replaces : ++self->next_id_;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else {
      // Only CloseNotification is left, as GDBus itself turns away methods the description does
      // not declare.
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      // The method is answered first and the signal follows, so the client's call is not held up
      // by the news that the notification closed.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
    }
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Received> received_;
  uint32_t next_id_ = 0;
};

// Collects the client's callbacks as short texts in order of arrival, so one comparison checks
// both content and order.
struct Signals {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  void add(std::string what) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(what));
    changed.notify_all();
  }
  // The condition looks at the number seen so far, so a signal that came before the wait counts
  // too. After five seconds without enough of them the result is false.
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= count; });
  }
};

TEST(DbusNotifications, TalksToTheSessionsNotificationServer) {
  const char* flag = std::getenv("VELNOR_DBUS_TEST");
  // Without the flag the test is skipped before it opens any connection, so an ordinary run does
  // not try to take the notification name on the user's own desktop.
  if (!flag || std::string(flag) != "1") GTEST_SKIP() << "needs a private session bus: run tests/cli/notifications_dbus.sh";

  DbusNotificationServer client;
  Signals signals;
  client.set_signals({[&](uint32_t id, uint32_t reason) { signals.add("closed " + std::to_string(id) + " " + std::to_string(reason)); },
                      [&](uint32_t id, const std::string& key) { signals.add("action " + std::to_string(id) + " " + key); }});
  ASSERT_FALSE(client.capabilities()) << "no server owns the name yet";

  // The client stays the same, so its earlier failure must not stick: it has to find a server that
  // appears later.
  TinyServer server;
  auto caps = client.capabilities();
  ASSERT_TRUE(caps) << caps.error();
  EXPECT_EQ(*caps, (std::vector<std::string>{"actions", "body"}));

  NotificationRequest request;
  request.app_name = "Velnor";
  request.summary = "Done";
  request.body = "text";
  // Zero differs from the 255 that stands for a missing hint, so the check below proves that the
  // urgency was really sent.
  request.urgency = 0;
  request.actions = {{"copy", "Copy"}};
  auto id = client.notify(request);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 1u);
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].app, "Velnor");
  EXPECT_EQ(got[0].summary, "Done");
  // On the bus, actions are one flat list of key and label in turn, so the single pair arrives as
  // two strings.
  EXPECT_EQ(got[0].actions, (std::vector<std::string>{"copy", "Copy"}));
  EXPECT_EQ(got[0].urgency, 0);

  server.emit("ActionInvoked", g_variant_new("(us)", 1u, "copy"));
  // Waiting for the action before closing fixes the order of the two signals for the last
  // comparison.
  ASSERT_TRUE(signals.wait_for(1));
  ASSERT_TRUE(client.close(1));
  ASSERT_TRUE(signals.wait_for(2));
  // The closing carries the id passed to close and the reason 3 that on_call sends with it.
  EXPECT_EQ(signals.seen, (std::vector<std::string>{"action 1 copy", "closed 1 3"}));
}

}  // namespace
}  // namespace velnor::platform
