// Frame compatibility of the application windows: the chrome stripped from
// undecorated windows, the corner treatment chosen by the running system's
// version (rounded corners and no border line on builds that have them, a
// rounded region for the translation panel on older ones), and the report of
// what was detected and applied.
//
// On X11 the chrome is the window manager's frame; corner and border
// attributes and regions are recorded per window for the report (this
// desktop offers no such attributes), with the same log lines.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/app_handle.h"
#include "platform/platform.h"

namespace velnor::window {

inline constexpr std::string_view kCompatLogTarget = "velnor_lib::windows_compat";

// The window-style bits of the chrome (system menu, minimise and maximise boxes).
inline constexpr uint32_t kChromeStyleBits = 0x000B0000;
inline constexpr uint32_t kCornerPreferenceAttribute = 33;
inline constexpr uint32_t kBorderColorAttribute = 34;
inline constexpr uint32_t kCornerRound = 2;
inline constexpr uint32_t kBorderColorNone = 0xFFFFFFFE;

struct RoundedRegion {
  int32_t width = 0;
  int32_t height = 0;
  int32_t radius = 0;
  bool operator==(const RoundedRegion&) const = default;
};

struct CompatAttributes {
  std::optional<uint32_t> corner_preference;
  std::optional<uint32_t> border_color;
};

// Per application: the system version, read once, and what was applied to
// each window (by label: a label names one live window at a time).
struct WindowCompatState {
  std::once_flag version_once;
  std::optional<platform::OsVersion> version;
  std::mutex mutex;
  std::unordered_map<std::string, RoundedRegion> regions;
  std::unordered_map<std::string, CompatAttributes> attributes;
};

// The running system's version, read once; nullopt when it is unknown.
std::optional<platform::OsVersion> windows_version(app::AppHandle& app);
bool is_windows11(const std::optional<platform::OsVersion>& v);
bool is_windows10(const std::optional<platform::OsVersion>& v);

// main, translation, capsule, ocr and screenshot-0 to screenshot-7.
bool is_compat_window_label(std::string_view label);

// Radius of the rounded region at a DPI: 8 at 96, 10 at 120, 12 at 144.
int32_t region_radius(uint32_t dpi);
// The window's DPI: its monitor's scale times 96.
uint32_t window_dpi(app::AppHandle& app, const std::string& label);

void fix_window_frame_style(app::AppHandle& app, const std::string& label);
void apply_window_corner_style(app::AppHandle& app, const std::string& label);
void build_rounded_region(app::AppHandle& app, const std::string& label);
void clear_rounded_region(app::AppHandle& app, const std::string& label);
// Upkeep on a window's resize, move, scale change or destruction.
void compat_window_hook(app::AppHandle& app, const platform::WindowEvent& event);
// First fix-up of a freshly created window and the listener that keeps its style right.
void apply_window_compat_on_create(app::AppHandle& app, const std::string& label);

// The report of `debug_windows_compat`; object keys in ascending byte order.
velnor::json windows_compat_report(app::AppHandle& app);

}  // namespace velnor::window
