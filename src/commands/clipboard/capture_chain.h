// The active selection capture: the quiet PRIMARY read first, then as far as
// the policy allows the soft copy (Ctrl+Insert) and the Ctrl+C fallback,
// checking between the steps that the target is still in front and never
// sending Ctrl+C to a terminal. Reports a short capture path that says which
// steps ran, how long each took and how the chain ended.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "selection_capture/selection_types.h"

namespace velnor::clipboard {

struct ActiveCaptureResult {
  std::string capture_path;
  std::optional<std::string> text;
};

struct TerminalMatch {
  std::string detail;  // "window-class" or "process"
  std::string window_class;
  std::string process;  // "none" when unknown
};

// Whether the window in front now is a terminal, where Ctrl+C interrupts.
std::optional<TerminalMatch> is_terminal_like_target(platform::System& system);

ActiveCaptureResult capture_active_selection(platform::Platform& platform,
                                             const selection_capture::SelectionTarget& target,
                                             selection_capture::SelectionCapturePolicy policy,
                                             const selection_capture::RecentContextMatch& context);

}  // namespace velnor::clipboard
