/*
 * Keeps the accent of each window in app-wide state behind a mutex and switches the capsule's
 * acrylic on and off. The live tint and the light-window switch both go through
 * set_composition_accent, which records the policy under the window's label. Switching on also
 * picks a tint from the theme, makes the webview transparent and, on Windows 11, sets the corner
 * preference in a second shared state with its own lock.
 */
#include "commands/window/acrylic.h"

#include "store/settings_keys.h"
#include "commands/window/window_compat.h"
#include "commands/window/window_frame.h"
#include "commands/window/window_hooks.h"
#include "commands/window/window_lookup.h"
#include "logging/logging.h"

namespace velnor::window {
namespace {

constexpr uint32_t kCornerDefault = 0;

AccentState& accents(app::AppHandle& app) { return lazy_state<AccentState>(app, "AccentState"); }

void store_accent(app::AppHandle& app, const std::string& label, const AccentPolicy& accent) {
  auto& s = accents(app);
  std::lock_guard lock(s.mutex);
  s.accents[label] = accent;
}

// The corner preference of the capsule, recorded where the compatibility report reads it.
void set_capsule_corner(app::AppHandle& app, uint32_t preference) {
  auto& compat = lazy_state<WindowCompatState>(app, "WindowCompatState");
  std::lock_guard lock(compat.mutex);
  compat.attributes["capsule"].corner_preference = preference;
}

std::string tint_text(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," + std::to_string(a);
}

Result<uint64_t> capsule_handle(app::AppHandle& app) {
  if (!app.platform().windows->exists("capsule")) return fail(std::string("capsule window not found"));
  return app.platform().windows->native_handle("capsule");
}

}  // namespace

AccentPolicy acrylic_accent(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // Alpha 0 is raised to 1 and other values stay as they are: r=0x10, g=0x20, b=0x30, a=0 packs to
  // 0x01302010.
  uint32_t alpha = a < 2 ? 1u : a;
  return AccentPolicy{kAccentAcrylicBlurBehind, 0, uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | alpha << 24, 0};
}

std::optional<AccentPolicy> window_accent(app::AppHandle& app, const std::string& label) {
  auto& s = accents(app);
  std::lock_guard lock(s.mutex);
  auto it = s.accents.find(label);
  if (it == s.accents.end()) return std::nullopt;
  return it->second;
}

void set_composition_accent(app::AppHandle& app, const std::string& label, uint8_t r, uint8_t g, uint8_t b,
                            uint8_t a) {
  // First no accent, then the acrylic one: the last applied wins.
  store_accent(app, label, AccentPolicy{});
  // Each store takes the lock by itself, so a reader on another thread can see the cleared accent
  // in between.
  store_accent(app, label, acrylic_accent(r, g, b, a));
}

Outcome<> set_acrylic_tint(app::AppHandle& app, const std::string& label, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  auto& windows = *app.platform().windows;
  if (!windows.exists(label)) return fail("window '" + label + "' not found");
  // The handle is only probed: a window without one fails here, before its recorded accent
  // changes.
  if (auto handle = windows.native_handle(label); !handle) return fail(handle.error());
  set_composition_accent(app, label, r, g, b, a);
  log::info(log::kRootTarget, "[vibrancy] live tint: '" + label + "' (" + tint_text(r, g, b, a) + ")");
  return ok_status();
}

std::optional<json> unwrap_store_value(const std::optional<json>& stored) {
  if (!stored) return std::nullopt;
  // {"__velnorStoreEnvelope": 1, "value": "dark"} yields "dark", and an envelope without a value
  // counts as missing. Anything without the marker key is returned as it is.
  if (stored->is_object() && stored->contains("__velnorStoreEnvelope")) {
    if (stored->value("deleted", false) == true) return std::nullopt;
    if (!stored->contains("value")) return std::nullopt;
    return stored->at("value");
  }
  return stored;
}

bool light_window_theme_is_dark(app::AppHandle& app) {
  auto mode = unwrap_store_value(read_settings_key(app, "app.themeMode"));
  // A missing value, a non-string or any other string falls through to the window's own theme.
  if (mode && mode->is_string()) {
    if (*mode == "dark") return true;
    if (*mode == "light") return false;
  }
  auto state = app.platform().windows->state("capsule");
  return state && state->theme == "dark";
}

Outcome<> set_light_window_acrylic(app::AppHandle& app, bool enabled) {
  // Checked for both directions, so even switching off fails when the capsule does not exist.
  auto handle = capsule_handle(app);
  if (!handle) return fail(handle.error());
  bool win11 = is_windows11(windows_version(app));
  if (!enabled) {
    log::info(log::kRootTarget, "[vibrancy] light-window acrylic disable");
    // Stores a disabled policy instead of erasing the entry, so window_accent then returns that
    // policy and not nullopt.
    store_accent(app, "capsule", AccentPolicy{});
    if (win11) set_capsule_corner(app, kCornerDefault);
    return ok_status();
  }
  bool dark = light_window_theme_is_dark(app);
  // Black for dark and white for light, with alpha 1, the lowest acrylic_accent lets through; the
  // colours become 0x01000000 and 0x01FFFFFF.
  uint8_t grey = dark ? 0 : 255;
  log::info(log::kRootTarget, std::string("[vibrancy] light-window acrylic enable is_dark=") + (dark ? "true" : "false") +
                                  " tint=(" + tint_text(grey, grey, grey, 1) + ")");
  set_composition_accent(app, "capsule", grey, grey, grey, 1);
  (void)make_webview_transparent(app, "capsule");  // a task that cannot be queued is ignored
  if (win11) set_capsule_corner(app, kCornerRound);
  return ok_status();
}

}  // namespace velnor::window
