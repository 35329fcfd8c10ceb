/*
 * Hands paths and URLs to the desktop's default application, shows items in the file manager and
 * starts programs. Paths first become file URIs through file_uri, which open_path and reveal
 * share; reveal tries show_items and falls back to open_path on the containing folders. Failures
 * come back as text: GLib's own message when there is one, otherwise a fallback that describes
 * what was attempted.
 */
#include "platform/linux/gio_opener.h"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>

namespace velnor::platform {
namespace {

// The message of a GError (freed here), or `fallback` when there is none.
std::string take_error(GError* error, std::string fallback) {
  if (!error) return fallback;
  std::string text = error->message;
  g_error_free(error);
  return text;
}

Outcome<> launch_default(const std::string& uri, const std::string& what) {
  GError* error = nullptr;
  // The URI is handed over as one argument: nothing in it reaches a shell.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    return fail(take_error(error, "no application opens " + what));
  }
  return ok_status();
}

Result<std::string> file_uri(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return fail(take_error(error, "invalid path " + path));
  std::string out = uri;
  g_free(uri);
  return out;
}

// org.freedesktop.FileManager1.ShowItems: the file manager opens the folders
// with the items selected.
Outcome<> show_items(const std::vector<std::string>& uris) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail(take_error(error, "no session bus"));
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
  // A file manager that stays silent longer than this counts as a failure, which sends reveal to
  // its fallback.
  constexpr int kTimeoutMs = 5000;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
  // The session connection is shared within the process, so this drops only our reference; done
  // before the check, it covers both outcomes.
  g_object_unref(bus);
  if (!reply) return fail(take_error(error, "ShowItems failed"));
  g_variant_unref(reply);
  return ok_status();
}

}  // namespace

Outcome<> GioOpener::open_path(const std::string& path) {
  auto uri = file_uri(path);
  if (!uri) return fail(uri.error());
  return launch_default(*uri, path);
}

// Looks up the handler before launching, so that a missing one gives a message naming the scheme;
// text without a scheme fails earlier as "not a URL".
Outcome<> GioOpener::open_url(const std::string& url) {
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return fail("not a URL: " + url);
  std::string name = scheme;
  g_free(scheme);
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(name.c_str());
  if (!handler) return fail("no application is set to open " + name + ": links");
  g_object_unref(handler);
  return launch_default(url, url);
}

Outcome<> GioOpener::reveal(const std::vector<std::string>& paths) {
  std::vector<std::string> uris;
  // Every path is converted before anything is shown, so one invalid path fails the whole call
  // with nothing opened.
  for (const auto& path : paths) {
    auto uri = file_uri(path);
    if (!uri) return fail(uri.error());
    uris.push_back(*uri);
  }
  auto shown = show_items(uris);
  if (shown) return ok_status();
  // No file manager that selects items: open each containing folder once.
  std::vector<std::string> folders;
  for (const auto& path : paths) {
    // For /a/x and /a/y the folder is /a both times, and the second is skipped.
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    folders.push_back(folder);
    // Stops at the first folder that cannot be opened; those opened before it stay open. The
    // message joins the file manager's error and this one.
    if (auto opened = open_path(folder); !opened) {
      return fail("cannot show " + path + ": " + shown.error() + "; " + opened.error());
    }
  }
  return ok_status();
}

Result<DefaultBrowser> GioOpener::default_browser() {
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("https");
  if (!handler) return fail(std::string("no application is set to open https: links"));
  DefaultBrowser browser;
  if (const char* executable = g_app_info_get_executable(handler)) {
    browser.executable = executable;
    // The result is a new string, or null when nothing is found; the name from the desktop entry
    // then stays as it is.
    if (gchar* found = g_find_program_in_path(executable)) {
      browser.executable = found;
      g_free(found);
    }
  }
  if (const char* command_line = g_app_info_get_commandline(handler)) browser.command_line = command_line;
  g_object_unref(handler);
  return browser;
}

Outcome<> GioOpener::spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  // The array borrows its strings from program and args, which outlive the call, and has to end
  // with a null pointer.
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Success means only that the program was started; its exit status is not collected.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    return fail(take_error(error, "cannot start " + program));
  }
  return ok_status();
}

}  // namespace velnor::platform
