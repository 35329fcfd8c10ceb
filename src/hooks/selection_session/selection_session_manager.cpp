#include "hooks/selection_session/selection_session_manager.h"

#include <condition_variable>
#include <thread>

#include "hooks/clock_wait.h"
#include "hooks/hook_log.h"
#include "hooks/hook_platform.h"
#include "hooks/mouse/mouse_state.h"
#include "logging/logging.h"
#include "logging/thread_guard.h"

namespace velnor::hooks {
namespace {

constexpr std::string_view kTarget = "velnor_lib::hooks::selection_session";
constexpr int64_t kSessionTimeoutMs = 5000;
constexpr int64_t kLateEvidenceMs = 800;
constexpr int64_t kSweepMs = 1000;

json point(const std::optional<CursorPosition>& p) { return p ? json{{"x", p->x}, {"y", p->y}} : json(nullptr); }

template <class T>
json optional_value(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

uint64_t elapsed(int64_t now, int64_t since) { return now > since ? static_cast<uint64_t>(now - since) : 0; }

SessionTrigger session_trigger(const std::string& kind) {
  if (kind == "double-click") return SessionTrigger::DoubleClick;
  if (kind == "shift-click-select") return SessionTrigger::ShiftClickSelect;
  return SessionTrigger::DragSelect;
}

std::string text_len_text(const std::optional<uint64_t>& n) { return n ? std::to_string(*n) : "none"; }

}  // namespace

json to_json(const SelectionSessionStatus& s) {
  return json{{"session_id", s.session_id},
              {"trigger", s.trigger},
              {"status", s.status},
              {"reason", s.reason},
              {"anchor_cursor", point(s.anchor_cursor)},
              {"release_cursor", point(s.release_cursor)},
              {"uia_event_cursor", point(s.uia_event_cursor)},
              {"source_hwnd", s.source_hwnd},
              {"source_pid", s.source_pid},
              {"release_hwnd", optional_value(s.release_hwnd)},
              {"release_pid", optional_value(s.release_pid)},
              {"started_with_text_cursor", s.started_with_text_cursor},
              {"moved_beyond_drag_threshold", s.moved_beyond_drag_threshold},
              {"text_len", optional_value(s.text_len)},
              {"elapsed_ms", s.elapsed_ms}};
}

uint64_t SelectionSessionManager::next_id() {
  const uint64_t id = counter_;
  counter_ = counter_ + 1 == 0 ? 1 : counter_ + 1;
  return id;
}

void SelectionSessionManager::write_status(const Open& s, int64_t now_ms, const std::string& status,
                                           const std::string& reason) {
  SelectionSessionStatus out;
  out.session_id = s.session_id;
  out.trigger = s.kind;
  out.status = status;
  out.reason = reason;
  out.anchor_cursor = s.anchor;
  out.uia_event_cursor = s.uia_event_cursor;
  out.source_hwnd = s.source_hwnd;
  out.source_pid = s.source_pid;
  out.started_with_text_cursor = s.started_with_text_cursor;
  out.moved_beyond_drag_threshold = s.moved_beyond_drag_threshold;
  out.text_len = s.text_len;
  out.elapsed_ms = elapsed(now_ms, s.started_at);
  status_ = std::move(out);
}

void SelectionSessionManager::mouse_down(int64_t now_ms, const std::string& kind, int32_t x, int32_t y,
                                         bool started_with_text_cursor, int64_t hwnd, uint32_t pid) {
  std::lock_guard lock(mutex_);
  Open s;
  s.session_id = next_id();
  s.kind = kind;
  s.started_at = now_ms;
  s.anchor = {x, y};
  s.source_hwnd = hwnd;
  s.source_pid = pid;
  s.started_with_text_cursor = started_with_text_cursor;
  s.text_cursor_evidence = started_with_text_cursor;
  if (started_with_text_cursor) s.text_cursor_sample = s.anchor;
  write_status(s, now_ms, "tracking", "mouse-down");
  open_ = std::move(s);
}

void SelectionSessionManager::drag() {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  open_->moved_beyond_drag_threshold = true;
  write_status(*open_, monotonic_ms(), "tracking", "drag-threshold-met");
}

void SelectionSessionManager::text_cursor(int32_t x, int32_t y) {
  std::lock_guard lock(mutex_);
  if (!open_ || open_->text_cursor_evidence) return;
  const CursorPosition at{x, y};
  if (open_->text_cursor_sample && *open_->text_cursor_sample == at) return;
  open_->text_cursor_evidence = true;
  open_->text_cursor_sample = at;
  log::debug(kTarget, "[selection-session] text-cursor-evidence session=" + std::to_string(open_->session_id) +
                          " samples=1 cursor=(" + std::to_string(x) + ", " + std::to_string(y) + ")");
  write_status(*open_, monotonic_ms(), "tracking", "text-cursor-evidence");
}

SessionRelease SelectionSessionManager::release(int64_t now_ms, int32_t x, int32_t y, int64_t hwnd, uint32_t pid) {
  std::lock_guard lock(mutex_);
  if (!open_) {
    log::info(kTarget, "[selection-session] no-active-session releaseHwnd=" + std::to_string(hwnd) +
                           " releasePid=" + std::to_string(pid) + " cursor=(" + std::to_string(x) + ", " +
                           std::to_string(y) + ")");
    return NoActiveSession{};
  }
  Open s = std::move(*open_);
  open_.reset();
  const uint64_t elapsed_ms = elapsed(now_ms, s.started_at);
  const bool proof = s.text_cursor_evidence || s.uia_text.has_value();
  std::string reason;
  if (elapsed_ms > uint64_t(kSessionTimeoutMs)) {
    reason = "session-timeout";
  } else if (hwnd != s.source_hwnd || pid != s.source_pid) {
    reason = "window-changed";
  } else if (s.kind == "drag-select" && !s.moved_beyond_drag_threshold) {
    reason = "drag-threshold-not-met";
  }
  const CursorPosition at{x, y};
  const std::string common = " session=" + std::to_string(s.session_id);
  if (!reason.empty()) {
    write_status(s, now_ms, "rejected", reason);
    status_->release_cursor = at;
    status_->release_hwnd = hwnd;
    status_->release_pid = pid;
    log::info(kTarget, "[selection-session] reject trigger=" + s.kind + common + " reason=" + reason +
                           " startedWithTextCursor=" + bool_text(s.started_with_text_cursor) +
                           " movedBeyondDragThreshold=" + bool_text(s.moved_beyond_drag_threshold) +
                           " sourceHwnd=" + std::to_string(s.source_hwnd) + " sourcePid=" +
                           std::to_string(s.source_pid) + " releaseHwnd=" + std::to_string(hwnd) +
                           " releasePid=" + std::to_string(pid) + " textLen=" + text_len_text(s.text_len) +
                           " elapsedMs=" + std::to_string(elapsed_ms));
    return SessionRejected{reason};
  }
  if (proof) committed_ = Committed{now_ms, s.source_hwnd, s.source_pid, s.session_id, s.kind};
  write_status(s, now_ms, "triggered", "session-submitted");
  status_->release_cursor = at;
  status_->release_hwnd = hwnd;
  status_->release_pid = pid;
  log::info(kTarget, "[selection-session] emit trigger=" + s.kind + common + " startedWithTextCursor=" +
                         bool_text(s.started_with_text_cursor) + " movedBeyondDragThreshold=" +
                         bool_text(s.moved_beyond_drag_threshold) + " requiresTextProbe=" + bool_text(!proof) +
                         " sourceHwnd=" + std::to_string(s.source_hwnd) + " sourcePid=" + std::to_string(s.source_pid) +
                         " releaseHwnd=" + std::to_string(hwnd) + " releasePid=" + std::to_string(pid) +
                         " textLen=" + text_len_text(s.text_len) + " uiaEventCursorPresent=" +
                         bool_text(s.uia_event_cursor.has_value()) + " elapsedMs=" + std::to_string(elapsed_ms));
  SelectionSession trigger;
  trigger.trigger = session_trigger(s.kind);
  trigger.session_id = s.session_id;
  trigger.text = s.uia_text;
  trigger.has_text_selection_proof = proof;
  trigger.requires_text_probe = !proof;
  trigger.cursor = at;
  trigger.anchor_cursor = s.anchor;
  trigger.release_cursor = at;
  trigger.uia_event_cursor = s.uia_event_cursor;
  trigger.source_hwnd = s.source_hwnd;
  trigger.source_pid = s.source_pid;
  trigger.elapsed_ms = elapsed_ms;
  return trigger;
}

void SelectionSessionManager::cancel(int64_t now_ms, const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  write_status(*open_, now_ms, "cancelled", reason);
  open_.reset();
}

UiaTextOutcome SelectionSessionManager::record_session_uia_text(const std::string& text, uint64_t chars, int32_t x,
                                                                int32_t y, int64_t hwnd, uint32_t pid, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  if (open_) {
    if (elapsed(now_ms, open_->started_at) > uint64_t(kSessionTimeoutMs)) {
      write_status(*open_, now_ms, "rejected", "session-timeout-before-uia");
      open_.reset();
    } else if (hwnd == open_->source_hwnd && pid == open_->source_pid) {
      open_->uia_event_cursor = CursorPosition{x, y};
      open_->uia_text = text;
      open_->text_len = chars;
      write_status(*open_, now_ms, "tracking", "uia-text-recorded");
      return UiaTextRecorded{open_->session_id, open_->kind};
    }
  }
  if (committed_ && now_ms - committed_->released_at <= kLateEvidenceMs && hwnd == committed_->source_hwnd &&
      pid == committed_->source_pid) {
    if (status_) {
      status_->text_len = chars;
      status_->status = "suppressed";
      status_->reason = "uia-after-session-commit";
      status_->uia_event_cursor = CursorPosition{x, y};
    }
    return UiaTextLate{committed_->session_id, committed_->kind};
  }
  return std::monostate{};
}

void SelectionSessionManager::cleanup_stale_session(int64_t now_ms) {
  std::lock_guard lock(mutex_);
  if (!open_ || elapsed(now_ms, open_->started_at) <= uint64_t(kSessionTimeoutMs)) return;
  write_status(*open_, now_ms, "rejected", "session-timeout-cleanup");
  open_.reset();
  log::warn(kTarget, "[selection-session] expired stale active session");
}

std::optional<SelectionSessionStatus> SelectionSessionManager::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

SelectionSessionManager& selection_session_manager() {
  static auto manager = [] {
    auto m = std::make_shared<SelectionSessionManager>();
    set_selection_sessions(m);
    return m;
  }();
  return *manager;
}

namespace {

struct Cleanup {
  // Still sweeping at exit: left to end with the process.
  ~Cleanup() {
    if (thread.joinable()) thread.detach();
  }
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};
Cleanup& cleanup_state() {
  static Cleanup state;
  return state;
}

void cleanup_loop() {
  auto& state = cleanup_state();
  for (;;) {
    auto* p = hook_platform();
    if (!p || !p->clock) return;
    bool due = false;
    ClockDeadline deadline(*p->clock, kSweepMs, [&state, &due] {
      {
        std::lock_guard lock(state.mutex);
        due = true;
      }
      state.wake.notify_all();
    });
    {
      std::unique_lock lock(state.mutex);
      state.wake.wait(lock, [&] { return due || state.stop; });
      if (state.stop) return;
    }
    run_guarded("selection-session.cleanup",
                [&] { selection_session_manager().cleanup_stale_session(p->clock->monotonic_ms()); });
  }
}

}  // namespace

void start_selection_session_cleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    selection_session_manager();
    cleanup_state().thread = std::thread([] { run_guarded("selection-session.cleanup", cleanup_loop); });
  });
}

void stop_selection_session_cleanup() {
  auto& state = cleanup_state();
  {
    std::lock_guard lock(state.mutex);
    state.stop = true;
  }
  state.wake.notify_all();
  if (state.thread.joinable()) state.thread.join();
}

}  // namespace velnor::hooks
