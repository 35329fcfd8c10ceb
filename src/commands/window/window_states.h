// Window states shared by the window commands, the window procedure and setup.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velnor::window {

struct TranslationPinned {
  std::atomic<bool> pinned{false};
};

// Moves on every focus change of the translation panel; a delayed blur-hide
// acts only when the version it captured is still current.
struct BlurVersion {
  std::atomic<uint64_t> value{0};
};

struct WindowLifecycleRecord {
  uint64_t version = 0;
  std::string label;
  std::string intent;  // "show" or "hide"
  std::optional<int64_t> settling_until_ms;
  std::optional<std::string> open_intent;
};

struct WindowLifecycleStateMap {
  std::mutex mutex;
  std::map<std::string, WindowLifecycleRecord> records;
};

}  // namespace velnor::window
