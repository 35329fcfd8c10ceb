#include "hooks/pipeline/session_capture.h"

#include "commands/clipboard/capture_checks.h"
#include "commands/clipboard/clipboard_lock.h"
#include "commands/clipboard/point_probe.h"
#include "hooks/clock_wait.h"
#include "hooks/uia/selection_listener.h"
#include "logging/log_format.h"
#include "logging/logging.h"

namespace velnor::hooks {
namespace {

constexpr std::string_view kTarget = "velnor_lib::hooks::pipeline";
constexpr int64_t kRetryDelaysMs[] = {40, 50};
constexpr int64_t kPublishPollMs = 10;
// xterm, VTE and browsers claim PRIMARY only once the button is up: a session
// without evidence waits this long for a claim made since its last press.
constexpr int64_t kReleasePublishMs = 300;

clipboard::UiaSelectionRead focused_read(platform::Platform& p, const SelectionSession& s) {
  clipboard::SelectionReadOptions options;
  if (s.source_pid != 0) options.expected_pid = s.source_pid;
  auto read = clipboard::read_uia_selection(p, options);
  if (s.trigger != SessionTrigger::DoubleClick || !p.clock) return read;
  const int64_t start = p.clock->monotonic_ms();
  for (int attempt = 2; attempt <= 3 && !read.text && !read.text_surface; ++attempt) {
    const int64_t delay = kRetryDelaysMs[attempt - 2];
    const std::string step = "[selection-capture-preview] step=uia-double-click-retry";
    log::info(kTarget, step + " attempt=" + std::to_string(attempt) + " delayMs=" + std::to_string(delay) +
                           " doubleClickAgeMs=None");
    clock_sleep(*p.clock, delay);
    read = clipboard::read_uia_selection(p, options);
    const std::string duration = std::to_string(p.clock->monotonic_ms() - start);
    if (read.text || read.text_surface) {
      log::info(kTarget, step + " attempt=" + std::to_string(attempt) + " result=surface duration=" + duration +
                             "ms textLen=" +
                             (read.text ? "Some(" + std::to_string(read.text->size()) + ")" : std::string("None")));
    } else if (attempt == 3) {
      log::info(kTarget, step + " result=miss duration=" + duration + "ms");
    }
  }
  return read;
}

// The listener reads the selection when its owner changes, which can be
// before the source program has handled the last moves of a drag (a busy
// program, a fast hand). At the release the program has all of the gesture,
// so the selection it holds now wins over the listener's; when it cannot be
// read (another owner, no answer) the listener's text stands.
std::string current_session_text(platform::Platform& p, const SelectionSession& s) {
  clipboard::SelectionReadOptions options;
  if (s.source_pid != 0) options.expected_pid = s.source_pid;
  auto read = clipboard::read_uia_selection(p, options);
  std::optional<std::string> now = read.text ? clipboard::clean_captured_text(*read.text) : std::nullopt;
  if (!now || now->empty()) return *s.text;
  if (*now != *s.text) {
    log::debug(kTarget, "SelectionSession #" + std::to_string(s.session_id) + " evidence superseded at release (" +
                            std::to_string(s.text->size()) + " → " + std::to_string(now->size()) + " chars)");
  }
  return *now;
}

void log_surface(const std::string& label, const std::string& ms, const clipboard::UiaSelectionRead& read) {
  if (read.text) {
    log::debug(clipboard::kClipboardLogTarget,
               label + " → OK (" + ms + "ms, " + std::to_string(read.text->size()) + " chars)");
  } else if (read.password) {
    log::debug(clipboard::kClipboardLogTarget, label + " → password field (" + ms + "ms)");
  } else if (read.text_surface) {
    log::debug(clipboard::kClipboardLogTarget, label + " → text surface (" + ms + "ms)");
  } else {
    log::debug(clipboard::kClipboardLogTarget, label + " → failed (" + ms + "ms)");
  }
}

// Whether a session with a selection fact but no text is a password field's:
// its owner publishes the mask as PRIMARY, or the accessibility tree names the
// field under the release. The selection listener drops the mask, so such a
// session comes without evidence.
bool password_selection(platform::Platform& p, const SelectionSession& s) {
  if (p.clipboard) {
    auto primary = p.clipboard->read_primary(clipboard::kPrimaryReadWaitMs);
    if (primary.text && (s.source_pid == 0 || primary.owner_pid == s.source_pid) &&
        clipboard::masked_text(*primary.text)) {
      return true;
    }
  }
  if (!p.accessibility) return false;
  auto at = clipboard::read_text_at_point(p, {s.release_cursor.x, s.release_cursor.y});
  return at.password && (s.source_pid == 0 || at.pid == s.source_pid);
}

// The session's points: release, cursor, anchor (the same point once).
clipboard::PointSelectionRead point_read(platform::Platform& p, const SelectionSession& s) {
  std::vector<platform::Point> points;
  for (const auto& c : {s.release_cursor, s.cursor, s.anchor_cursor}) points.push_back({c.x, c.y});
  std::optional<uint32_t> expected;
  if (s.source_pid != 0) expected = s.source_pid;
  return clipboard::read_point_selection(p, points, expected);
}

// The selection published since the session's last press (at the release, or
// after the listener's read), read from the session's process.
std::optional<clipboard::UiaSelectionRead> published_since_press(platform::Platform& p, const SelectionSession& s) {
  if (!wait_for_published_selection(p, s.primary_sequence, s.press_time_ms, kReleasePublishMs)) return std::nullopt;
  clipboard::SelectionReadOptions options;
  if (s.source_pid != 0) options.expected_pid = s.source_pid;
  auto read = clipboard::read_uia_selection(p, options);
  if (read.text) read.text = clipboard::clean_captured_text(*read.text);
  if (!read.text && !read.password) return std::nullopt;
  log_surface("UIA-published-since-press", "0", read);
  return read;
}

}  // namespace

bool wait_for_published_selection(platform::Platform& p, uint32_t seen, uint64_t input_time_ms, int64_t limit_ms) {
  const int64_t deadline = p.clock->monotonic_ms() + limit_ms;
  while (!primary_published_after(seen, input_time_ms)) {
    const int64_t left = deadline - p.clock->monotonic_ms();
    if (left <= 0) {
      log::debug(kTarget, "no selection published since the input (" + std::to_string(limit_ms) + "ms)");
      return false;
    }
    clock_sleep(*p.clock, std::min(kPublishPollMs, left));
  }
  return true;
}

bool selection_verbose() {
  return log::debug_flag(log::DebugFlag::SelectionVerbose);
}

SessionCapture capture_session_selection(platform::Platform& p, const PipelineTrigger& trigger) {
  const auto* s = std::get_if<SelectionSession>(&trigger);
  if (!s) return {};
  if (s->text) {
    if (selection_verbose()) {
      log::debug(kTarget, "SelectionSession #" + std::to_string(s->session_id) + " → " +
                              std::to_string(s->text->size()) + " chars (0ms, UIA evidence)");
    }
    return {current_session_text(p, *s), true};
  }
  if (auto published = published_since_press(p, *s)) {
    if (published->password) return {std::nullopt, true, true};
    return {published->text, true, false, s->trigger == SessionTrigger::DragSelect};
  }
  if (!s->requires_text_probe) {
    if (password_selection(p, *s)) {
      log::debug(clipboard::kClipboardLogTarget, "UIA-point-surface → password field");
      return {std::nullopt, true, true};
    }
    return {std::nullopt, true};
  }
  if (selection_verbose()) {
    log::debug(kTarget, "SelectionSession #" + std::to_string(s->session_id) + " requires focused UIA probe");
  }
  const int64_t start = p.clock ? p.clock->monotonic_ms() : 0;
  auto read = focused_read(p, *s);
  auto elapsed = [&] { return std::to_string(p.clock ? p.clock->monotonic_ms() - start : 0); };
  if (read.text) read.text = clipboard::clean_captured_text(*read.text);
  log_surface("UIA-focused-selection", elapsed(), read);
  if (read.text || read.password) return {read.text, read.text_surface, read.password};
  if (!p.accessibility) return {std::nullopt, read.text_surface};
  auto point = point_read(p, *s);
  log_surface("UIA-point-surface", elapsed(), {point.read.text, point.read.text_surface, point.password});
  if (point.password) return {std::nullopt, true, true};
  if (point.read.text) return {point.read.text, true};
  return {std::nullopt, read.text_surface || point.read.text_surface};
}

}  // namespace velnor::hooks
