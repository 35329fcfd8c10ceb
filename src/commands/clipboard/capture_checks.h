// Small stateless helpers of the active capture: is the target still in
// front, is a double-click selection still settling, the cleaning of a read
// selection, and the descriptions the capture logs carry instead of text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "selection_capture/selection_types.h"
#include "support/text.h"

namespace velnor::clipboard {

using selection_capture::RecentContextMatch;
using selection_capture::SelectionTarget;

// Whether the target's window (compared with the foreground top-level) and
// process are still in front; logs "[selection-capture-active] " reason when not.
bool target_still_foreground(platform::System& system, const SelectionTarget& target, std::string_view reason);
// A "double-click" trigger (ASCII case ignored) at most 1500 ms old.
bool double_click_pending(const RecentContextMatch& context);
using text::masked_text;
// Drops invisible format and control characters, trims Unicode white space;
// nullopt when nothing visible is left, or only a password field's mask.
std::optional<std::string> clean_captured_text(std::string_view text);
bool trimmed_text_equals(std::string_view a, const std::optional<std::string>& b);
// "bytes=N chars=N hash=16hex", comparable within one process run only.
std::string text_fingerprint(std::string_view text);
std::string text_fingerprint(const std::optional<std::string>& text);
std::string describe_window_class(platform::System& system, std::optional<uint64_t> window);
std::string focus_diagnostics(platform::System& system, std::optional<uint64_t> window);
// "Some(v)" or "None", as the capture logs print optional numbers.
template <class T>
std::string some_or_none(const std::optional<T>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

}  // namespace velnor::clipboard
