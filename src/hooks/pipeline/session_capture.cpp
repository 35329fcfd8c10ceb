#include "hooks/pipeline/session_capture.h"

#include "commands/clipboard/capture_checks.h"
#include "commands/clipboard/clipboard_lock.h"
#include "hooks/clock_wait.h"
#include "logging/log_format.h"
#include "logging/logging.h"

namespace velnor::hooks {
namespace {

constexpr std::string_view kTarget = "velnor_lib::hooks::pipeline";
constexpr int64_t kRetryDelaysMs[] = {40, 50};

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

}  // namespace

bool selection_verbose() {
  return log::debug_flag(log::DebugFlag::SelectionVerbose);
}

clipboard::UiaSelectionRead capture_session_selection(platform::Platform& p, const PipelineTrigger& trigger) {
  const auto* s = std::get_if<SelectionSession>(&trigger);
  if (!s) return {};
  if (s->text) {
    if (selection_verbose()) {
      log::debug(kTarget, "SelectionSession #" + std::to_string(s->session_id) + " → " +
                              std::to_string(s->text->size()) + " chars (0ms, UIA evidence)");
    }
    return {current_session_text(p, *s), true};
  }
  if (!s->requires_text_probe) return {std::nullopt, true};
  if (selection_verbose()) {
    log::debug(kTarget, "SelectionSession #" + std::to_string(s->session_id) + " requires focused UIA probe");
  }
  const int64_t start = p.clock ? p.clock->monotonic_ms() : 0;
  auto read = focused_read(p, *s);
  const std::string ms = std::to_string(p.clock ? p.clock->monotonic_ms() - start : 0);
  std::optional<std::string> text = read.text ? clipboard::clean_captured_text(*read.text) : std::nullopt;
  if (text) {
    log::debug(clipboard::kClipboardLogTarget,
               "UIA-focused-selection → OK (" + ms + "ms, " + std::to_string(text->size()) + " chars)");
    return {text, true};
  }
  if (read.text_surface) {
    log::debug(clipboard::kClipboardLogTarget, "UIA-focused-selection → text surface (" + ms + "ms)");
  } else {
    log::debug(clipboard::kClipboardLogTarget, "UIA-focused-selection → failed (" + ms + "ms)");
  }
  return {std::nullopt, read.text_surface};
}

}  // namespace velnor::hooks
