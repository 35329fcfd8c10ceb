// The main window's place between runs: `.window-state.json` in the config
// folder (position, size and maximized state per window label), restored at
// start, saved 250 ms after the last move or resize, on a close request, and
// by the quit, restart and close-to-hide paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "support/result.h"

namespace velnor::app {
class AppHandle;
}

namespace velnor::geometry {

inline constexpr std::string_view kLogTarget = "velnor_lib::owner_window_state";
inline constexpr const char* kFileName = ".window-state.json";
inline constexpr int64_t kSaveDebounceMs = 250;

struct WindowStateEntry {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool maximized = false;
  bool operator==(const WindowStateEntry&) const = default;
};

struct WindowStateFile {
  std::map<std::string, WindowStateEntry> windows;  // byte-wise label order
};

// Reads the file's text by its rules; the error carries line and column.
Result<WindowStateFile> parse_window_state(std::string_view text);
// Two-space pretty JSON, no line break after the last brace.
std::string serialize_window_state(const WindowStateFile& file);

Result<std::filesystem::path> window_state_path();
// A missing file loads as no entries.
Result<WindowStateFile> load_window_state_file();

// Saves `main`'s outer position and size; a minimised window leaves the file as it is.
Outcome<> save_owner_window_state(app::AppHandle& app);
// Puts `main` where the file says; failures are logged.
void restore_owner_window_state(app::AppHandle& app);
// Saves after moves and resizes (debounced) and on a close request.
void track_main_window_state(app::AppHandle& app);

}  // namespace velnor::geometry
