/*
 * Keeps a versioned record per label of what was last wanted of a window, and hides a window only
 * if that record has not moved on. A caller reads a version, waits as it likes, then passes it to
 * hide_window_if_lifecycle_current; a record written in between raises the version and turns the
 * hide into a no-op. Entries are read and written under the map's mutex.
 */
#include "commands/window/window_lifecycle.h"

#include <limits>

#include "commands/ocr/ocr_states.h"
#include "commands/window/window_hooks.h"
#include "commands/window/window_lookup.h"

namespace velnor::window {
namespace {

// Stops at the largest value instead of wrapping: with b = 10, any a above max - 10 gives max. The
// test subtracts because a + b could itself overflow.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

WindowLifecycleRecord record_of(const std::string& label, const WindowLifecycleStateMap::Entry& e) {
  return WindowLifecycleRecord{label, e.version, e.intent, e.open_intent, e.settling_until_ms};
}

}  // namespace

// A clock before the epoch reads as 0; the bare cast would turn -1 into the largest uint64_t.
uint64_t wall_clock_ms(const platform::Clock& clock) {
  int64_t now = clock.now_ms();
  return now < 0 ? 0 : static_cast<uint64_t>(now);
}

WindowLifecycleRecord record_window_lifecycle(app::AppHandle& app, const std::string& label,
                                              WindowLifecycleIntent intent,
                                              std::optional<WindowOpenIntent> open_intent) {
  auto& map = app.state<WindowLifecycleStateMap>();
  const auto& clock = *app.platform().clock;
  std::lock_guard lock(map.mutex);
  // Starts from an empty entry, so a new record drops the previous open intent and settling
  // deadlines unless they are set again below.
  WindowLifecycleStateMap::Entry next;
  auto it = map.entries.find(label);
  // The first record is version 1, which leaves 0 to mean that nothing was recorded.
  next.version = it == map.entries.end() ? 1 : it->second.version + 1;
  next.intent = intent;
  if (intent == WindowLifecycleIntent::Show) next.open_intent = open_intent;
  if (label == "translation" && intent == WindowLifecycleIntent::Show && open_intent) {
    // The same deadline on two clocks: wall time goes out in the record, while is_window_settling
    // compares the monotonic one, which clock adjustments do not move.
    next.settling_until_ms = saturating_add(wall_clock_ms(clock), kSettlingMs);
    next.settling_until_monotonic_ms = clock.monotonic_ms() + kSettlingMs;
  }
  map.entries[label] = next;
  // Under the lock, so a reader that sees the new record also sees the counter moved.
  if (label == "ocr") app.state<ocr::OcrBlurVersion>().value.fetch_add(1);
  if (label == "translation") app.state<BlurVersion>().value.fetch_add(1);
  return record_of(label, next);
}

WindowLifecycleRecord read_window_lifecycle(app::AppHandle& app, const std::string& label) {
  auto& map = app.state<WindowLifecycleStateMap>();
  std::lock_guard lock(map.mutex);
  auto it = map.entries.find(label);
  // Matches the defaults in hide_window_if_lifecycle_current, so version 0 read here is accepted
  // there until the first record is written.
  if (it == map.entries.end()) return WindowLifecycleRecord{label, 0, WindowLifecycleIntent::Hide, std::nullopt, std::nullopt};
  return record_of(label, it->second);
}

bool is_window_settling(app::AppHandle& app, const std::string& label) {
  auto& map = app.state<WindowLifecycleStateMap>();
  int64_t now = app.platform().clock->monotonic_ms();
  std::lock_guard lock(map.mutex);
  auto it = map.entries.find(label);
  if (it == map.entries.end()) return false;
  const auto& e = it->second;
  // Other open intents can carry a deadline too, but only ExplicitOpen counts as settling. The
  // period ends exactly at the deadline: now equal to it gives false.
  return e.intent == WindowLifecycleIntent::Show && e.open_intent == WindowOpenIntent::ExplicitOpen &&
         e.settling_until_monotonic_ms && now < *e.settling_until_monotonic_ms;
}

Result<bool> hide_window_if_lifecycle_current(app::AppHandle& app, const std::string& label,
                                              uint64_t expected_version, WindowLifecycleIntent expected_intent) {
  // A caller expecting Show has nothing to hide, so the answer is false even for an unknown label.
  if (expected_intent == WindowLifecycleIntent::Show) return false;
  auto& windows = *app.platform().windows;
  if (!windows.exists(label)) return fail(window_not_found(label));
  auto& map = app.state<WindowLifecycleStateMap>();
  // Held through the hide, so no write can fall between the test and the hide.
  std::lock_guard lock(map.mutex);
  auto it = map.entries.find(label);
  uint64_t version = it == map.entries.end() ? 0 : it->second.version;
  auto intent = it == map.entries.end() ? WindowLifecycleIntent::Hide : it->second.intent;
  // The version has to match exactly, but the recorded intent is only tested for not being Show;
  // it is not compared with `expected_intent`.
  if (version != expected_version || intent == WindowLifecycleIntent::Show) return false;
  // The hook runs with the map's lock held. The highlight goes first, so it is already hidden even
  // if one of the steps below fails.
  if (label == "translation" || label == "capsule") hide_ocr_highlight(app);
  if (auto handle = windows.native_handle(label); !handle) return fail(handle.error());
  if (auto hidden = windows.hide(label); !hidden) return fail(hidden.error());
  // True means the hide call succeeded; the record and its version stay as they were.
  return true;
}

}  // namespace velnor::window
