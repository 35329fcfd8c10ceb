// The quiet selection read: the PRIMARY selection, which GTK, Qt, terminals
// and browsers publish for the text the user has selected. A read counts
// only when PRIMARY belongs to the expected process (by default the
// foreground window's), since programs often keep PRIMARY after the user
// moved elsewhere. Each read waits at most 200 ms for the owner.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace velnor::clipboard {

inline constexpr int kPrimaryReadWaitMs = 200;

struct UiaSelectionRead {
  std::optional<std::string> text;  // trimmed, never empty
  bool text_surface = false;        // the expected process owns PRIMARY
  bool password = false;            // the selection lies in a password field: never offer it
  uint32_t sequence = 0;            // PRIMARY's owner-change count at the read
};

struct SelectionReadOptions {
  // The process whose selection counts; nullopt: the foreground window's.
  std::optional<uint32_t> expected_pid;
  // Only a PRIMARY changed after this owner-change count counts (a gesture's start).
  std::optional<uint32_t> changed_after;
};

UiaSelectionRead read_uia_selection(platform::Platform& platform, const SelectionReadOptions& options = {});

// read_uia_selection, its text cleaned; logs "UIA-focused-selection → OK/failed".
UiaSelectionRead read_focused_selection(platform::Platform& platform, const SelectionReadOptions& options = {});
// The text of read_focused_selection.
std::optional<std::string> read_focused_uia_selection(platform::Platform& platform);
// Up to three reads (after 40 and 50 ms) for a selection a double click has
// only just made; a password field ends the reads.
UiaSelectionRead read_uia_selection_with_double_click_retry(platform::Platform& platform,
                                                           std::optional<uint64_t> double_click_age_ms);

}  // namespace velnor::clipboard
