/*
 * Keeps the last selection in one process-wide slot, beside two atomics that tell how current
 * PRIMARY is. A store trims the text before taking the mutex and then replaces the whole snapshot;
 * a read hands out a copy, so no reference to the slot escapes the lock. The atomics are not tied
 * to the mutex, so a snapshot and a publish time read one after the other need not belong
 * together.
 */
#include "selection_capture/selection_snapshot.h"

#include <atomic>
#include <mutex>

#include "support/text.h"

namespace velnor::selection_capture {
namespace {

std::mutex g_mutex;
std::optional<SelectionSnapshot> g_snapshot;
std::atomic<uint64_t> g_primary_published_at{0};
// Signed and wider than a sequence, so that -1 lies below sequence 0 and nothing counts as
// outdated at first. After a note of 7, sequence 7 is outdated and 8 is not.
std::atomic<int64_t> g_primary_outdated_through{-1};  // -1: none

}  // namespace

std::string_view origin_name(SnapshotOrigin origin) {
  switch (origin) {
    case SnapshotOrigin::PipelineCapture: return "PipelineCapture";
    case SnapshotOrigin::UiaEvidence: return "UiaEvidence";
    case SnapshotOrigin::ActiveCapture: return "ActiveCapture";
    case SnapshotOrigin::ClipboardKey: break;
  }
  return "ClipboardKey";
}

uint64_t epoch_ms_now(const platform::Clock& clock) {
  const int64_t now = clock.now_ms();
  // Without the check a negative time would wrap in the cast and look far in the future.
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

void store_selection_snapshot(SelectionSnapshot snapshot) {
  if (snapshot.text) {
    std::string_view trimmed = text::trim_unicode(*snapshot.text);
    // The view points into the old string, so the text is copied before the assignment replaces
    // it.
    snapshot.text = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::string(trimmed));
  }
  std::lock_guard lock(g_mutex);
  // A password field's mask is never kept, and the selection before it was selected away from.
  if (snapshot.text && text::masked_text(*snapshot.text)) {
    g_snapshot.reset();
    return;
  }
  g_snapshot = std::move(snapshot);
}

std::optional<SelectionSnapshot> selection_snapshot() {
  std::lock_guard lock(g_mutex);
  return g_snapshot;
}

void clear_selection_snapshot() {
  std::lock_guard lock(g_mutex);
  g_snapshot.reset();
}

void note_primary_published(uint64_t at_ms) { g_primary_published_at.store(at_ms); }

uint64_t primary_published_at() { return g_primary_published_at.load(); }

void note_primary_outdated(uint32_t sequence) { g_primary_outdated_through.store(sequence); }

bool primary_outdated(uint32_t sequence) { return int64_t{sequence} <= g_primary_outdated_through.load(); }

void reset_selection_snapshot_for_tests() {
  clear_selection_snapshot();
  g_primary_published_at.store(0);
  g_primary_outdated_through.store(-1);
}

}  // namespace velnor::selection_capture
