// The selection session manager as the mouse hook sees it: each left gesture
// that may select text opens a session, and its release may hand a trigger
// over. The manager itself is plugged in by the selection pipeline; until
// then no session opens and every release finds none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "hooks/pipeline_trigger.h"

namespace velnor::hooks {

struct SessionRejected {
  std::string reason;
};
struct NoActiveSession {};
using SessionRelease = std::variant<SelectionSession, SessionRejected, NoActiveSession>;

class SelectionSessions {
 public:
  virtual ~SelectionSessions() = default;
  // kind: "double-click", "drag-select" or "shift-click-select".
  virtual void mouse_down(int64_t now_ms, const std::string& kind, int32_t x, int32_t y, bool started_with_text_cursor,
                          int64_t hwnd, uint32_t pid) = 0;
  virtual void drag() = 0;
  virtual void text_cursor(int32_t x, int32_t y) = 0;
  virtual SessionRelease release(int64_t now_ms, int32_t x, int32_t y, int64_t hwnd, uint32_t pid) = 0;
  virtual void cancel(int64_t now_ms, const std::string& reason) = 0;
};

// Plugs a manager in (nullptr: none); the mouse hook calls it under MOUSE_STATE.
void set_selection_sessions(std::shared_ptr<SelectionSessions> sessions);
std::shared_ptr<SelectionSessions> selection_sessions();

}  // namespace velnor::hooks
