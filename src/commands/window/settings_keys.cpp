/*
 * Reads and writes single top-level keys of the settings file on disk. Both operations load the
 * whole file afresh; a write changes one key in the loaded object and swaps the file for a new one
 * through a temporary sibling.
 */
#include "commands/window/settings_keys.h"

#include <unistd.h>

#include <fstream>

#include "settings_read.h"
#include "storage_layout.h"

namespace velnor::window {
namespace {

constexpr const char* kSettingsFile = "settings.json";

// The file's object; a missing, unreadable or corrupt file reads as empty,
// as the store does, and the next save replaces it.
json load_object(const storage::fs::path& path) {
  auto loaded = settings::load_store_file(path);
  if (!loaded || !loaded->has_value() || !(*loaded)->is_object()) return json::object();
  return std::move(**loaded);
}

Outcome<> replace_file(const storage::fs::path& path, const std::string& content) {
  // The temporary file lies in the target's directory, so the rename stays on one file system; the
  // process id keeps two processes from sharing it.
  auto temp = path;
  temp += ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail("write " + temp.string() + ": cannot open");
    out << content;
    // Flushing brings a failed write to light here, while the old file is still untouched.
    if (!out.flush()) return fail("write " + temp.string() + ": write failed");
  }
  std::error_code ec;
  storage::fs::rename(temp, path, ec);
  if (ec) {
    storage::fs::remove(temp, ec);
    return fail("replace " + path.string() + ": " + storage::os_error_text(ec));
  }
  return ok_status();
}

}  // namespace

std::optional<json> read_settings_key(app::AppHandle&, const std::string& key) {
  auto path = storage::client_store_file_path(kSettingsFile);
  if (!path) return std::nullopt;
  json file = load_object(*path);
  // A key stored as JSON null comes back as a null value, distinct from the nullopt of a missing
  // key.
  auto it = file.find(key);
  if (it == file.end()) return std::nullopt;
  return *it;
}

Outcome<> write_settings_key(app::AppHandle&, const std::string& key, const json& value) {
  auto path = storage::client_store_file_path(kSettingsFile);
  if (!path) return fail(path.error());
  json file = load_object(*path);
  // Adds or overwrites this key; the other keys are written back as loaded.
  file[key] = value;
  return replace_file(*path, file.dump(2));
}

}  // namespace velnor::window
