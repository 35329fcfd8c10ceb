/*
 * Narrows access to the storage folders and clears out temporary files whose process is gone.
 * prepare_private_storage() gets the folder set, tightens modes first and then cleans the config
 * folder, logging a line for each step that changed something. The work is best effort: an entry
 * that cannot be changed or removed is left out of the count, and a listing error ends that walk
 * without being reported.
 */
#include "paths/private_storage.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "logging/log_format.h"
#include "logging/logging.h"

namespace velnor::storage {
namespace {

constexpr std::string_view kLogTarget = "velnor_lib::storage";

// Clears the group and other bits; answers whether the mode changed.
bool make_private(const fs::path& path) {
  struct stat st {};
  // lstat looks at the link itself; links must be turned away here because chmod would change
  // their target.
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  if ((st.st_mode & 077) == 0) return false;
  // The mask keeps the owner's and the special bits: 0644 becomes 0600 and 0755 becomes 0700.
  return ::chmod(path.c_str(), st.st_mode & 07700) == 0;
}

size_t make_tree_private(const fs::path& dir) {
  size_t changed = make_private(dir) ? 1 : 0;
  std::error_code ec;
  // Folder links are not descended into by default, so the walk stays inside the tree.
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (make_private(it->path())) ++changed;
  }
  return changed;
}

// The process id of a ".NAME.tmp-PID-N" file name, or 0.
pid_t temp_file_owner(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return 0;
  const size_t marker = name.rfind(".tmp-");
  if (marker == std::string::npos || marker == 0) return 0;
  // The 5 is the length of ".tmp-". In ".a.json.tmp-123-4" the marker is at 7, the id runs from 12
  // to the dash at 15, and the result is 123.
  const size_t dash = name.find('-', marker + 5);
  if (dash == std::string::npos || dash + 1 >= name.size()) return 0;
  auto digits = [](std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; };
  std::string_view pid_text(name.data() + marker + 5, dash - marker - 5);
  if (!digits(pid_text) || !digits(std::string_view(name).substr(dash + 1))) return 0;
  long pid = 0;
  auto [end, err] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  // Zero must not pass as an id, since kill() takes it to mean the caller's process group. The
  // upper bound keeps the cast from changing the value.
  if (err != std::errc() || pid <= 0 || pid > INT32_MAX) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

// Signal 0 delivers nothing and only checks the target. EPERM means the process exists but may not
// be signalled by this user.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

size_t tighten_storage_modes(const AppDirs& dirs) {
  size_t changed = 0;
  // These folders are tightened alone, without their contents; config, data and logs below are
  // walked in full.
  for (const fs::path* dir : {&dirs.root, &dirs.cache, &dirs.webview, &dirs.plugins, &dirs.ocr_history}) {
    if (make_private(*dir)) ++changed;
  }
  for (const fs::path* dir : {&dirs.config, &dirs.data, &dirs.logs}) changed += make_tree_private(*dir);
  // Each window's web data folder (cookies, local storage of its pages).
  std::error_code ec;
  for (fs::directory_iterator it(dirs.webview, ec), end; !ec && it != end; it.increment(ec)) {
    if (make_private(it->path())) ++changed;
  }
  return changed;
}

size_t remove_stale_temp_files(const fs::path& dir, const ProcessAlive& alive) {
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t owner = temp_file_owner(it->path().filename().string());
    // Names that do not fit the pattern give owner 0 and are kept. An id since reused by another
    // process also keeps its file.
    if (owner == 0 || alive(owner) || !it->is_regular_file()) continue;
    std::error_code removal;
    if (fs::remove(it->path(), removal)) ++removed;
  }
  return removed;
}

void prepare_private_storage() {
  auto dirs = app_dirs();
  if (!dirs) return;
  if (size_t changed = tighten_storage_modes(*dirs); changed > 0) {
    log::info(kLogTarget, "[storage] made " + std::to_string(changed) + " files and folders under " +
                              log::redact_user_path(dirs->root.string()) + " private to this user");
  }
  // Store files and the window-geometry file are saved through such files.
  if (size_t removed = remove_stale_temp_files(dirs->config); removed > 0) {
    log::info(kLogTarget, "[storage] removed " + std::to_string(removed) +
                              " temporary files left in the config folder by ended processes");
  }
}

}  // namespace velnor::storage
