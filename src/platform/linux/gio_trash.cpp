/*
 * Moves one file or folder to the trash through GIO and turns a failure into a message with the
 * path and GIO's reason.
 */
#include "platform/linux/gio_trash.h"

#include <gio/gio.h>

namespace velnor::platform {

Outcome<> GioTrash::move_to_trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  bool moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return ok_status();
  std::string message = "Failed to move " + path + " to the trash: " + (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return fail(std::move(message));
}

}  // namespace velnor::platform
