// The records that travel with a selection: the window it belongs to, the
// trigger context an active capture receives, and the capture policies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace velnor::selection_capture {

struct SelectionCursor {
  int32_t x = 0;
  int32_t y = 0;
};

// The window a selection belongs to; every field may be absent.
struct SelectionTarget {
  std::optional<int64_t> hwnd;  // the top-level window (its X11 id)
  std::optional<uint32_t> pid;
  std::optional<std::string> process;
  std::optional<SelectionCursor> cursor;

  // A known, non-zero window or process.
  bool has_identity() const { return (hwnd && *hwnd != 0) || (pid && *pid != 0); }
};

// Always all four keys, absent ones as null.
velnor::json to_json(const SelectionTarget& target);
// null means absent; unknown keys are ignored; a record may also be an array in field order.
Result<SelectionTarget> selection_target_from_json(const velnor::json& j);

// What the caller of an active capture knows of the trigger behind it.
struct RecentContextMatch {
  std::optional<uint64_t> age_ms;
  std::optional<std::string> trigger;
};

enum class SelectionCapturePolicy { SnapshotOnly, ActiveUia, ActiveCopySoft, ActiveCopyFull };

std::string_view policy_name(SelectionCapturePolicy policy);
std::optional<SelectionCapturePolicy> parse_policy(std::string_view name);

}  // namespace velnor::selection_capture
