/*
 * Holds the process-wide selection session manager behind a mutex; the getter hands out a
 * shared_ptr copy, so a manager in use survives being replaced.
 */
#include "hooks/mouse/selection_sessions.h"

#include <mutex>

namespace velnor::hooks {
namespace {

std::mutex g_mutex;
std::shared_ptr<SelectionSessions> g_sessions;

}  // namespace

void set_selection_sessions(std::shared_ptr<SelectionSessions> sessions) {
  std::lock_guard lock(g_mutex);
  g_sessions = std::move(sessions);
}

std::shared_ptr<SelectionSessions> selection_sessions() {
  std::lock_guard lock(g_mutex);
  return g_sessions;
}

}  // namespace velnor::hooks
