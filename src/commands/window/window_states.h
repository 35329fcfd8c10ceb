// Window states shared by the window commands, the window procedure, the
// translation panel's blur handling and setup.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "support/json.h"
#include "support/result.h"

namespace velnor::window {

// The translation panel stays open when it loses the focus.
struct TranslationPinned {
  std::atomic<bool> pinned{false};
};

// Moves on every lifecycle write of `translation` and on its focus changes; a
// delayed blur-hide acts only when the value it captured is still current.
struct BlurVersion {
  std::atomic<uint64_t> value{0};
};

enum class WindowLifecycleIntent { Show, Hide };
enum class WindowOpenIntent { ExplicitOpen };

std::string_view to_string(WindowLifecycleIntent intent);
Result<WindowLifecycleIntent> parse_lifecycle_intent(const velnor::json& value);
// "explicitOpen", or the object {"explicitOpen": null}; anything else is refused.
Result<WindowOpenIntent> parse_open_intent(const velnor::json& value);

// The last show or hide recorded for one window label.
struct WindowLifecycleRecord {
  std::string label;
  uint64_t version = 0;  // writes so far; 0 only for a label never written
  WindowLifecycleIntent intent = WindowLifecycleIntent::Hide;
  std::optional<WindowOpenIntent> open_intent;  // only on a show that carried one
  std::optional<uint64_t> settling_until_ms;    // wall clock; explicit-open shows of `translation`
};

// {label, version, intent, openIntent?, settlingUntilMs?}: absent fields are left out, never null.
velnor::json to_json(const WindowLifecycleRecord& record);
Result<WindowLifecycleRecord> from_json(const velnor::json& value);

// One record per label behind one mutex; entries are replaced, never removed.
struct WindowLifecycleStateMap {
  struct Entry {
    uint64_t version = 0;
    WindowLifecycleIntent intent = WindowLifecycleIntent::Hide;
    std::optional<uint64_t> settling_until_ms;
    // The same moment on the monotonic clock, so a wall-clock step cannot
    // stretch or cut the settling period.
    std::optional<int64_t> settling_until_monotonic_ms;
    std::optional<WindowOpenIntent> open_intent;
  };
  // Recursive: a hide done under the lock may deliver the window's blur at
  // once, and the blur handler reads the map on the same thread.
  std::recursive_mutex mutex;
  std::unordered_map<std::string, Entry> entries;
};

}  // namespace velnor::window
