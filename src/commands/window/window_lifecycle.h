// Lifecycle records of the application windows: every show or hide that goes
// through the host writes the label's record and raises its version, so a
// delayed hide that carries an older version does nothing.
#pragma once

#include <optional>
#include <string>

#include "app/app_handle.h"
#include "commands/window/window_states.h"

namespace velnor::window {

// How long a blur is ignored after an explicit open of the translation panel.
inline constexpr int64_t kSettlingMs = 1000;

// Milliseconds since the Unix epoch; 0 before the epoch.
uint64_t wall_clock_ms(const platform::Clock& clock);

// The only writer of the map. A hide never stores an open intent; an
// explicit-open show of `translation` opens the settling period. Writes for
// `translation` and `ocr` advance their blur counters. Never fails.
WindowLifecycleRecord record_window_lifecycle(app::AppHandle& app, const std::string& label,
                                              WindowLifecycleIntent intent,
                                              std::optional<WindowOpenIntent> open_intent = std::nullopt);

// The label's record; version 0 and intent hide for a label never written.
WindowLifecycleRecord read_window_lifecycle(app::AppHandle& app, const std::string& label);

// True while the label's last write is an explicit-open show whose settling
// period has not ended.
bool is_window_settling(app::AppHandle& app, const std::string& label);

// Hides the window only when its record still has `expected_version` and is
// a hide; the record is not written. True when the window was hidden.
Result<bool> hide_window_if_lifecycle_current(app::AppHandle& app, const std::string& label,
                                              uint64_t expected_version, WindowLifecycleIntent expected_intent);

}  // namespace velnor::window
