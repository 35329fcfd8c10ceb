/*
 * Talks to the desktop's notification server over one D-Bus connection from two sides. Calling
 * threads make blocking method calls, while a thread of the object's own runs a main loop whose
 * signals go through on_signal to deliver and on to the handlers given to set_signals. The
 * constructor waits until that thread has connected or failed. A failed connection is not tried
 * again: capabilities, notify and close then return the stored connect error.
 */
#include "platform/linux/dbus_notifications.h"

#include <gio/gio.h>

#include <future>

namespace velnor::platform {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;

// Takes over the error: the message is copied before the GError is freed, so the caller must not
// use the pointer again. A null error gives a fixed text.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

// Runs on the loop thread. The parameter types are checked first because g_variant_get needs a
// format that matches the value; a signal of another name or shape is dropped.
void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* params,
               gpointer data) {
  auto* self = static_cast<DbusNotificationServer*>(data);
  std::string name = member;
  if (name == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    self->deliver(name, id, reason, "");
  } else if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* key = nullptr;
    // "&s" lends a pointer into params instead of allocating, so nothing is freed here; deliver
    // gets its own std::string.
    g_variant_get(params, "(u&s)", &id, &key);
    self->deliver(name, id, 0, key ? key : "");
  }
}

}  // namespace

// The bus connection and the thread whose main context receives the signals.
struct DbusNotificationServer::Loop {
  GMainContext* context = nullptr;
  GMainLoop* main_loop = nullptr;
  GDBusConnection* connection = nullptr;
  guint subscription = 0;
  // Written by the loop thread before the constructor returns and only read after that, which is
  // why the methods read it without mutex_.
  std::string connect_error;
  std::thread thread;
};

DbusNotificationServer::DbusNotificationServer(std::string bus_address) : loop_(std::make_unique<Loop>()) {
  Loop* loop = loop_.get();
  loop->context = g_main_context_new();
  loop->main_loop = g_main_loop_new(loop->context, FALSE);
  std::promise<void> ready;
  auto started = ready.get_future();
  loop->thread = std::thread([this, loop, address = std::move(bus_address), &ready] {
    // Must come before the subscription: GDBus calls a signal handler on the context that is
    // thread-default at the moment of subscribing.
    g_main_context_push_thread_default(loop->context);
    GError* error = nullptr;
    if (address.empty()) {
      loop->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    } else {
      // A connection made from an address needs both flags: one to authenticate as the client
      // side, the other to register with the bus and get a unique name.
      loop->connection = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    if (!loop->connection) {
      loop->connect_error = "no session bus: " + take_error(error);
    } else {
      // Subscribed here so that the signals are dispatched on this thread's context.
      loop->subscription = g_dbus_connection_signal_subscribe(loop->connection, kName, kName, nullptr, kPath,
                                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this,
                                                              nullptr);
    }
    // Set after a failed connection as well, or the constructor would wait for ever.
    ready.set_value();
    g_main_loop_run(loop->main_loop);
    g_main_context_pop_thread_default(loop->context);
  });
  // From here on connection, subscription and connect_error are settled.
  started.wait();
}

DbusNotificationServer::~DbusNotificationServer() {
  // Subscription ids are never 0, so 0 means that none was made.
  if (loop_->connection && loop_->subscription) {
    g_dbus_connection_signal_unsubscribe(loop_->connection, loop_->subscription);
  }
  g_main_loop_quit(loop_->main_loop);
  // The thread uses the context up to its last step, so the join has to come before the references
  // below are dropped.
  loop_->thread.join();
  if (loop_->connection) g_object_unref(loop_->connection);
  g_main_loop_unref(loop_->main_loop);
  g_main_context_unref(loop_->context);
}

Result<std::vector<std::string>> DbusNotificationServer::capabilities() {
  if (!loop_->connection) return fail(loop_->connect_error);
  GError* error = nullptr;
  // With the reply type given, GDBus turns a reply of any other shape into an error, so the
  // unpacking below can rely on "(as)".
  GVariant* reply = g_dbus_connection_call_sync(loop_->connection, kName, kPath, kName, "GetCapabilities", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                nullptr, &error);
  if (!reply) return fail("notification server unavailable: " + take_error(error));
  std::vector<std::string> caps;
  GVariantIter* iter = nullptr;
  const gchar* cap = nullptr;
  // The strings read from the iterator belong to the reply, so each is copied into caps before the
  // reply is released.
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &cap)) caps.emplace_back(cap);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return caps;
}

Result<uint32_t> DbusNotificationServer::notify(const NotificationRequest& r) {
  if (!loop_->connection) return fail(loop_->connect_error);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The protocol wants one flat list with keys and labels in turn: the pairs (open, Open) and
  // (later, Later) become open, Open, later, Later.
  for (const auto& [key, label] : r.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(r.urgency));
  if (!r.sound_name.empty()) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(r.sound_name.c_str()));
  if (r.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  // By the notification specification a timeout of 0 means no expiry; the resident hint also keeps
  // the notification after one of its actions is invoked.
  if (r.expire_timeout_ms == 0) g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
  // Building the tuple uses up both builders, and the call takes the tuple's floating reference,
  // so none of them is freed here, even on failure.
  GVariant* params = g_variant_new("(susssasa{sv}i)", r.app_name.c_str(), r.replaces_id, r.icon.c_str(),
                                   r.summary.c_str(), r.body.c_str(), &actions, &hints, r.expire_timeout_ms);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(loop_->connection, kName, kPath, kName, "Notify", params,
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                nullptr, &error);
  if (!reply) return fail("notification not sent: " + take_error(error));
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}

Outcome<> DbusNotificationServer::close(uint32_t id) {
  if (!loop_->connection) return fail(loop_->connect_error);
  GError* error = nullptr;
  // No reply type is asked for, as only success or failure matters; the reply still has to be
  // released.
  GVariant* reply = g_dbus_connection_call_sync(loop_->connection, kName, kPath, kName, "CloseNotification",
                                                g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kCallTimeoutMs, nullptr, &error);
  if (!reply) return fail("notification not closed: " + take_error(error));
  g_variant_unref(reply);
  return ok_status();
}

void DbusNotificationServer::set_signals(NotificationSignals signals) {
  std::lock_guard lock(mutex_);
  signals_ = std::move(signals);
}

// Copies the handlers under the lock and runs them outside it, so a handler may call set_signals
// without a deadlock. In turn, a handler that was just replaced may still run once more. Handlers
// run on the loop thread, so a slow one delays the signals after it.
void DbusNotificationServer::deliver(const std::string& member, uint32_t id, uint32_t reason, const std::string& key) {
  NotificationSignals signals;
  {
    std::lock_guard lock(mutex_);
    signals = signals_;
  }
  if (member == "NotificationClosed" && signals.closed) signals.closed(id, reason);
  if (member == "ActionInvoked" && signals.action) signals.action(id, key);
}

}  // namespace velnor::platform
