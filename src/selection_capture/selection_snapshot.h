// The last selection the host saw (the selection snapshot): written by the
// selection pipeline, the selection listener and a successful active
// capture; read by the selection capture resolution.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "selection_capture/selection_types.h"

namespace velnor::selection_capture {

enum class SnapshotOrigin { PipelineCapture, UiaEvidence, ActiveCapture, ClipboardKey };
std::string_view origin_name(SnapshotOrigin origin);

struct SelectionSnapshot {
  std::optional<SelectionTarget> target;
  std::string capture_path;
  std::optional<std::string> text;  // trimmed; a blank text is stored as absent
  std::optional<std::string> trigger;
  uint64_t captured_at = 0;  // ms since the Unix epoch
  std::optional<SelectionCursor> cursor;
  SnapshotOrigin origin = SnapshotOrigin::PipelineCapture;
};

// Milliseconds since the Unix epoch on the platform clock; 0 before the epoch.
uint64_t epoch_ms_now(const platform::Clock& clock);

// Trims the text (blank becomes absent) and replaces the slot; a password
// field's mask empties the slot instead.
void store_selection_snapshot(SelectionSnapshot snapshot);
// A copy of the slot; nullopt while it is empty.
std::optional<SelectionSnapshot> selection_snapshot();
// Empties the slot: a selection that must not be offered (a password field)
// also withdraws the one before it, which the user has selected away from.
void clear_selection_snapshot();
// When the selection listener last saw PRIMARY get a new owner (ms since the
// Unix epoch; 0 before the first). The text published then is read from
// PRIMARY itself: the snapshot also holds texts read without a new owner.
void note_primary_published(uint64_t at_ms);
uint64_t primary_published_at();
// A selection its program made without publishing it (Ctrl+A in a Qt editor)
// leaves PRIMARY with an older one: reads skip PRIMARY as of `sequence` (the
// platform's count of its owner changes) until it is published again.
void note_primary_outdated(uint32_t sequence);
bool primary_outdated(uint32_t sequence);
// Empties the slot (tests start from a process without a snapshot).
void reset_selection_snapshot_for_tests();

}  // namespace velnor::selection_capture
