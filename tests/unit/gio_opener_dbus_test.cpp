// The desktop opener's reveal against a stand-in file manager that owns
// org.freedesktop.FileManager1 on a private session bus. Run it under
// dbus-run-session; without a session bus it is skipped.
#include "platform/linux/gio_opener.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace velnor::platform {
namespace {

// Puts a small D-Bus service on the session bus and checks that GioOpener's reveal sends it the
// right file URIs. Constructing StandInFileManager starts a thread that runs serve, and waits
// there until the bus name is owned or refused. Calls arrive on that thread and fill shown_ under
// the mutex, while the test thread reads a copy through shown(). Destruction stops the loop, after
// which serve gives back the object and the name before the thread is joined.
constexpr const char* kInterface = R"(<node><interface name='org.freedesktop.FileManager1'>
  <method name='ShowItems'><arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/></method>
</interface></node>)";

// Serves ShowItems on a thread of its own and records the URIs it was given.
class StandInFileManager {
 public:
  StandInFileManager() {
    std::promise<bool> ready;
    auto owned = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { serve(std::move(ready)); });
    // Blocks until serve has set the promise. By then context_ and loop_ have their final values,
    // so this thread can read them later without a lock.
    ok_ = owned.get();
  }
  ~StandInFileManager() {
    // The quit is queued on the context and runs inside the loop. Called directly, it could fall
    // between set_value and g_main_loop_run, be lost, and leave join waiting forever. Without a
    // loop, serve returns by itself.
    if (loop_) g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void serve(std::promise<bool> ready) {
    context_ = g_main_context_new();
    // GDBus delivers method calls to the context that is thread-default when the object is
    // registered. This must come first, or calls would go to the default context, which nothing
    // here runs.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    // The handler captures nothing, so it can serve as a C callback, and it gets the instance
    // through the user data passed at registration.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          GVariantIter* uris = nullptr;
          const gchar* startup = nullptr;
          // The iterator is ours to free, but "&s" only borrows text from the parameters, so the
          // URIs are copied into std::string.
          g_variant_get(parameters, "(as&s)", &uris, &startup);
          const gchar* uri = nullptr;
          {
            auto* fm = static_cast<StandInFileManager*>(self);
            std::lock_guard lock(fm->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) fm->shown_.push_back(uri);
          }
          g_variant_iter_free(uris);
          // Replying after the URIs are stored means that a caller who waits for the reply will
          // find them in shown().
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever finds the name owned also
    // finds ShowItems there.
    guint object = bus ? g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                           &vtable, this, nullptr, nullptr)
                       : 0;
    GVariant* reply = bus ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "RequestName",
                                                        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                        nullptr)
                          : nullptr;
    guint32 result = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    bool owned = object != 0 && result == 1;  // primary owner
    if (owned) loop_ = g_main_loop_new(context_, FALSE);
    // loop_ has to be set before this, because the waiting constructor may return at once and the
    // destructor reads it. On failure the promise gets false, the loop is skipped and the cleanup
    // below still runs.
    ready.set_value(owned);
    if (owned) g_main_loop_run(loop_);
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (owned) {  // the process shares this connection: leave the name free for later callers
      GVariant* released = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "ReleaseName",
                                                       g_variant_new("(s)", "org.freedesktop.FileManager1"), nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (released) g_variant_unref(released);
    }
    g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }

  // Started in the constructor's body, once the fields below are initialized, and joined in the
  // destructor's body before they go away.
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool ok_ = false;
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

TEST(GioOpenerReveal, AsksTheFileManagerToSelectTheItems) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
  StandInFileManager file_manager;
  ASSERT_TRUE(file_manager.ok()) << "could not own org.freedesktop.FileManager1";
  auto dir = std::filesystem::temp_directory_path() / ("velnor-reveal-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a b.log") << "x";
  GioOpener opener;
  auto shown = opener.reveal({(dir / "a b.log").string(), dir.string()});
  EXPECT_TRUE(shown.ok()) << (shown ? "" : shown.error());
  // URIs keep the order of the request. The space in "a b.log" becomes %20, and the directory is
  // sent as an item itself.
  EXPECT_EQ(file_manager.shown(),
            (std::vector<std::string>{"file://" + dir.string() + "/a%20b.log", "file://" + dir.string()}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velnor::platform
