/*
 * Finds extension packages named on a command line and hands them on, either through a
 * process-wide queue or as an event to the main window. Collecting returns paths as they were
 * given, and resolving is a separate step that needs the launch's working directory. The queue is
 * guarded by a mutex and emptied in one go, while forwarding neither reads nor changes it.
 */
#include "shell/launch_files.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/app_handle.h"
#include "shell/deep_link_url.h"
#include "logging/logging.h"
#include "support/text.h"

namespace velnor::launch {
namespace {

struct PendingInstallFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
};

// PENDING_INSTALL_FILES: lives for the process, never written to disk.
PendingInstallFiles& pending() {
  static PendingInstallFiles queue;
  return queue;
}

// Compares the exact text, so two spellings of one file both stay; the first occurrence keeps its
// place.
void append_once(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// The package path an argument names, if any.
std::optional<std::string> package_path_of(std::string_view arg) {
  std::string_view trimmed = text::trim_unicode(arg);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() >= 2 && text::starts_with(trimmed, "--")) return std::nullopt;
  if (trimmed.front() == '/') {
    if (is_package_file(trimmed)) return std::string(trimmed);
    return std::nullopt;
  }
  auto parsed = url::parse(trimmed);
  // Text without a scheme is taken as a relative path, so "pkg/a.velnorext" is kept.
  // "a:b.velnorext" parses as a URL with the scheme "a" and is skipped below.
  if (!parsed) {
    if (is_package_file(trimmed)) return std::string(trimmed);
    return std::nullopt;
  }
  if (parsed->scheme != "file") return std::nullopt;
  auto path = url::file_url_to_path(*parsed);
  if (!path || !is_package_file(*path)) return std::nullopt;
  return path;
}

}  // namespace

bool is_package_file(std::string_view text) {
  std::string_view trimmed = text::trim_unicode(text);
  // Only the name is examined; the file need not exist.
  return !trimmed.empty() && text::ends_with(text::ascii_lower(trimmed), ".velnorext");
}

std::vector<std::string> collect_launch_package_files(const std::vector<std::string>& args) {
  std::vector<std::string> found;
  for (const auto& arg : args) {
    if (auto path = package_path_of(arg)) append_once(found, std::move(*path));
  }
  return found;
}

std::vector<std::string> resolve_against(const std::vector<std::string>& paths, const std::string& cwd) {
  std::vector<std::string> resolved;
  for (const auto& p : paths) {
    // front() needs a non-empty path, which collect_launch_package_files guarantees for its
    // results.
    if (p.front() == '/' || cwd.empty()) {
      append_once(resolved, p);
    } else {
      // Works on the text alone, without following links: "../a.velnorext" against "/home/u"
      // becomes "/home/a.velnorext".
      append_once(resolved, (std::filesystem::path(cwd) / p).lexically_normal().string());
    }
  }
  return resolved;
}

void queue_pending_install_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  auto& q = pending();
  std::lock_guard lock(q.mutex);
  for (const auto& p : paths) append_once(q.paths, p);
}

std::vector<std::string> take_pending_install_files() {
  auto& q = pending();
  std::lock_guard lock(q.mutex);
  std::vector<std::string> out;
  // Swapping under the lock hands each queued path out once; the same path can be queued again
  // afterwards.
  out.swap(q.paths);
  return out;
}

void forward_install_files(app::AppHandle& app, const std::vector<std::string>& paths, std::string_view source) {
  if (paths.empty()) return;
  log::debug(log::kRootTarget, "[extension-install] forwarding " + std::to_string(paths.size()) +
                                   " .velnorext file(s) from " + std::string(source));
  // A failed emit is logged and not returned, so the caller does not learn of it.
  if (auto sent = app.emit_to("main", "extension:open-install-files", json(paths)); !sent) {
    log::warn(log::kRootTarget, "[extension-install] file-open forward failed: " + sent.error());
  }
}

}  // namespace velnor::launch
