// The selection session manager: follows one left-button gesture from press
// to release, collects its evidence (drag threshold, text cursor, selected
// text from the selection listener) and decides at the release whether it
// becomes a selection trigger. Keeps the latest session's status for the
// `debug_selection_session_status` command.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "hooks/mouse/selection_sessions.h"
#include "support/json.h"

namespace velnor::hooks {

struct SelectionSessionStatus {
  uint64_t session_id = 0;
  std::string trigger;
  std::string status;
  std::string reason;
  std::optional<CursorPosition> anchor_cursor;
  std::optional<CursorPosition> release_cursor;
  std::optional<CursorPosition> uia_event_cursor;
  int64_t source_hwnd = 0;
  uint32_t source_pid = 0;
  std::optional<int64_t> release_hwnd;
  std::optional<uint32_t> release_pid;
  bool started_with_text_cursor = false;
  bool moved_beyond_drag_threshold = false;
  std::optional<uint64_t> text_len;
  uint64_t elapsed_ms = 0;
};
json to_json(const SelectionSessionStatus& status);

struct UiaTextRecorded {
  uint64_t session_id = 0;
  std::string kind;
};
struct UiaTextLate {
  uint64_t session_id = 0;
  std::string kind;
};
using UiaTextOutcome = std::variant<std::monostate, UiaTextRecorded, UiaTextLate>;

class SelectionSessionManager final : public SelectionSessions {
 public:
  void mouse_down(int64_t now_ms, const std::string& kind, int32_t x, int32_t y, bool started_with_text_cursor,
                  int64_t hwnd, uint32_t pid) override;
  void drag() override;
  void text_cursor(int32_t x, int32_t y) override;
  SessionRelease release(int64_t now_ms, int32_t x, int32_t y, int64_t hwnd, uint32_t pid) override;
  void cancel(int64_t now_ms, const std::string& reason) override;

  // Selected text reported for a window: evidence for the open session of
  // that window, or late evidence for a session emitted with proof at most
  // 800 ms earlier.
  UiaTextOutcome record_session_uia_text(const std::string& text, uint64_t chars, int32_t x, int32_t y, int64_t hwnd,
                                         uint32_t pid, int64_t now_ms);
  // Expires an open session older than 5000 ms.
  void cleanup_stale_session(int64_t now_ms);
  std::optional<SelectionSessionStatus> status() const;

 private:
  struct Open {
    uint64_t session_id = 0;
    std::string kind;
    int64_t started_at = 0;
    CursorPosition anchor;
    int64_t source_hwnd = 0;
    uint32_t source_pid = 0;
    bool started_with_text_cursor = false;
    bool moved_beyond_drag_threshold = false;
    bool text_cursor_evidence = false;
    std::optional<CursorPosition> text_cursor_sample;
    std::optional<std::string> uia_text;
    std::optional<uint64_t> text_len;
    std::optional<CursorPosition> uia_event_cursor;
  };
  struct Committed {
    int64_t released_at = 0;
    int64_t source_hwnd = 0;
    uint32_t source_pid = 0;
    uint64_t session_id = 0;
    std::string kind;
  };
  void write_status(const Open& s, int64_t now_ms, const std::string& status, const std::string& reason);
  uint64_t next_id();

  mutable std::mutex mutex_;
  std::optional<Open> open_;
  uint64_t counter_ = 1;
  std::optional<Committed> committed_;
  std::optional<SelectionSessionStatus> status_;
};

// The process-wide manager, plugged into the mouse hook at first use.
SelectionSessionManager& selection_session_manager();
// Starts the "selection-session.cleanup" sweep thread once per process.
void start_selection_session_cleanup();
// Ends the sweep thread (at shutdown).
void stop_selection_session_cleanup();

}  // namespace velnor::hooks
