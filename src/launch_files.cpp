/*
 * Recognises package files and holds their paths in one process-wide queue under a mutex, until a
 * caller takes the whole batch.
 */
#include "launch_files.h"

#include <algorithm>
#include <mutex>

#include "support/text.h"

namespace velnor::launch {
namespace {

struct PendingInstallFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
};

PendingInstallFiles& pending() {
  static PendingInstallFiles queue;
  return queue;
}

}  // namespace

bool is_package_file(std::string_view text) {
  std::string_view trimmed = text::trim_unicode(text);
  return !trimmed.empty() && text::ends_with(text::ascii_lower(trimmed), ".velnorext");
}

void queue_pending_install_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  auto& q = pending();
  std::lock_guard lock(q.mutex);
  for (const auto& p : paths) {
    // Only paths still waiting count as duplicates; one already taken can be queued again.
    if (std::find(q.paths.begin(), q.paths.end(), p) == q.paths.end()) q.paths.push_back(p);
  }
}

std::vector<std::string> take_pending_install_files() {
  auto& q = pending();
  std::lock_guard lock(q.mutex);
  std::vector<std::string> out;
  // The swap empties the queue under the lock, so no path is handed out twice.
  out.swap(q.paths);
  return out;
}

}  // namespace velnor::launch
