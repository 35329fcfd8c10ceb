// Acrylic blur and tint behind a window's page: the accent a window carries,
// the tint of any window, and the light window's acrylic that follows the
// theme. X11 has no acrylic; the accent is recorded per window (what a
// compositor would be asked for) and the webview is made see-through, with the
// same log lines as where it is drawn.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/app_handle.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::window {

inline constexpr uint32_t kAccentPolicyAttribute = 19;
inline constexpr uint32_t kAccentDisabled = 0;
inline constexpr uint32_t kAccentAcrylicBlurBehind = 4;

// The 16-byte accent block: state, flags, colour (r | g << 8 | b << 16 | a << 24), animation id.
struct AccentPolicy {
  uint32_t accent_state = kAccentDisabled;
  uint32_t accent_flags = 0;
  uint32_t gradient_color = 0;
  uint32_t animation_id = 0;
  bool operator==(const AccentPolicy&) const = default;
};

// The acrylic accent for a tint; an alpha below 2 becomes 1, so the colour never carries alpha 0.
AccentPolicy acrylic_accent(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// The accent each window carries, by label.
struct AccentState {
  std::mutex mutex;
  std::unordered_map<std::string, AccentPolicy> accents;
};

// The accent last applied to the window; nullopt when none ever was.
std::optional<AccentPolicy> window_accent(app::AppHandle& app, const std::string& label);

// Clears any accent, then applies the acrylic accent with the tint.
void set_composition_accent(app::AppHandle& app, const std::string& label, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// `set_acrylic_tint`: "window '{label}' not found" when there is no such window.
Outcome<> set_acrylic_tint(app::AppHandle& app, const std::string& label, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// Dark or light for the light window: `app.themeMode` when it is "dark" or
// "light" (plain or inside the web UI's store envelope), the window's own theme
// otherwise, light when even that is unknown.
bool light_window_theme_is_dark(app::AppHandle& app);
// Reads a settings value that may be wrapped in the web UI's store envelope;
// a deleted envelope counts as missing.
std::optional<velnor::json> unwrap_store_value(const std::optional<velnor::json>& stored);

// `set_light_window_acrylic`: the capsule's acrylic on (tinted by the theme,
// webview made transparent, rounded corners on systems that have them) or off.
Outcome<> set_light_window_acrylic(app::AppHandle& app, bool enabled);

}  // namespace velnor::window
