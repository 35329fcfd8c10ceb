#include "platform/linux/gio_opener.h"

#include <gio/gio.h>

namespace velnor::platform {

Outcome<> GioOpener::open_path(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "invalid path";
    if (error) g_error_free(error);
    return fail(text);
  }
  // The URI is handed over as one argument: nothing in it reaches a shell.
  gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!launched) {
    std::string text = error ? error->message : "no application opens " + path;
    if (error) g_error_free(error);
    return fail(text);
  }
  return ok_status();
}

}  // namespace velnor::platform
