/*
 * Strips the window manager's frame from the known application windows and records which corner
 * treatment the detected system version calls for. A new window is fixed once and gets a listener
 * that repeats the fix; the event hook does the same and also keeps the translation panel's region
 * in step with its size. Version, regions and attributes sit in one WindowCompatState per
 * application, and its mutex guards the two maps. That mutex is not recursive, so it must be
 * released before calling another function that takes it. The report reads the same state back as
 * JSON.
 */
#include "commands/window/window_compat.h"

#include <cstdio>

#include "support/rounding.h"
#include "commands/window/window_hooks.h"
#include "commands/window/window_lookup.h"
#include "logging/logging.h"

namespace velnor::window {
namespace {

WindowCompatState& compat(app::AppHandle& app) { return lazy_state<WindowCompatState>(app, "WindowCompatState"); }

// Upper-case hex padded to eight digits, so the chrome bits print as 0x000B0000 and no chrome as
// 0x00000000. The ten characters and the terminator fit the buffer.
std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::string prefix(const std::string& label) { return "[windows-compat] " + label + " "; }

// Expresses the decorations flag as style bits, so that comparing and logging can work on one
// number: decorated gives all chrome bits, undecorated gives 0.
uint32_t chrome_style(const platform::WindowState& s) { return s.decorations ? kChromeStyleBits : 0; }

void warn(const std::string& label, const std::string& rest) { log::warn(kCompatLogTarget, prefix(label) + rest); }
void debug(const std::string& label, const std::string& rest) { log::debug(kCompatLogTarget, prefix(label) + rest); }

}  // namespace

// call_once also settles an unknown answer: if the first read does not know the version, later
// calls return nullopt without asking again. It also orders the write before each reader's access,
// which is why the version needs no lock.
std::optional<platform::OsVersion> windows_version(app::AppHandle& app) {
  auto& c = compat(app);
  std::call_once(c.version_once, [&] {
    auto v = app.platform().system->os_version();
    if (v.known) c.version = v;
  });
  return c.version;
}

// Build 22000 is the border: 10.0.22000 passes here and 10.0.21999 passes the next test. An
// unknown version fails both, so callers must not read "not 11" as "10".
bool is_windows11(const std::optional<platform::OsVersion>& v) { return v && v->major >= 10 && v->build >= 22000; }
bool is_windows10(const std::optional<platform::OsVersion>& v) { return v && v->major >= 10 && v->build <= 21999; }

bool is_compat_window_label(std::string_view label) {
  if (label == "main" || label == "translation" || label == "capsule" || label == "ocr") return true;
  constexpr std::string_view kScreenshot = "screenshot-";
  // Exactly one character may follow the prefix, from 0 to 7. "screenshot-7" passes,
  // "screenshot-8" fails on the digit and "screenshot-10" on the length.
  return label.size() == kScreenshot.size() + 1 && label.substr(0, kScreenshot.size()) == kScreenshot &&
         label.back() >= '0' && label.back() <= '7';
}

int32_t region_radius(uint32_t dpi) {
  // The factor 8.0 keeps the division in floating point: 120 * 8 / 96 gives 10. Very small values,
  // including a DPI of 0, end at a radius of 1, never 0.
  int32_t r = round_to_i32(dpi * 8.0 / 96.0);
  return r < 2 ? 1 : r;
}

uint32_t window_dpi(app::AppHandle& app, const std::string& label) {
  // A scale of 1.25 gives 120. A zero or negative result is replaced by 96 before the cast, which
  // would otherwise turn a negative number into a huge unsigned one.
  int32_t dpi = round_to_i32(window_scale(app, label) * 96.0);
  return dpi > 0 ? static_cast<uint32_t>(dpi) : 96;
}

// Removes the frame and then reads the state again, so the log tells what really happened and not
// just what was asked for. Unknown labels and windows without a state are left alone.
void fix_window_frame_style(app::AppHandle& app, const std::string& label) {
  if (!is_compat_window_label(label)) return;
  auto& windows = *app.platform().windows;
  auto before = windows.state(label);
  if (!before) return;
  uint32_t style = chrome_style(*before);
  uint32_t wanted = style & ~kChromeStyleBits;
  // Events call this over and over; a window already without chrome stops here, at the cost of one
  // state read and with no log line.
  if (style == wanted) return;
  auto changed = windows.set_decorations(label, false);
  auto after = windows.state(label);
  // If the window vanished in between, the old style stands in for the actual one, which cannot
  // equal the wanted value, so the outcome is logged as a failure.
  uint32_t actual = after ? chrome_style(*after) : style;
  if (changed && actual == wanted) {
    debug(label, "stripped chrome style " + hex8(style) + " -> " + hex8(wanted));
  } else {
    warn(label, "chrome strip failed old=" + hex8(style) + " expected=" + hex8(wanted) + " actual=" + hex8(actual));
  }
}

// Strips the frame first, then picks one of three treatments by version: nothing for an unknown
// version, recorded attributes from build 22000 on, and a region for the translation panel on
// version 10 builds below that. Each path that does not build a region clears the recorded one, so
// a window never keeps a region its version does not use.
void apply_window_corner_style(app::AppHandle& app, const std::string& label) {
  fix_window_frame_style(app, label);
  auto version = windows_version(app);
  if (!version) {
    warn(label, "Windows build unavailable; skipping Win11 DWM attrs");
    clear_rounded_region(app, label);
    return;
  }
  if (is_windows11(version)) {
    {
      auto& c = compat(app);
      // The inner block ends the lock before clear_rounded_region runs. That function locks the
      // same mutex, and calling it with the lock held would deadlock.
      std::lock_guard lock(c.mutex);
      auto& attrs = c.attributes[label];
      attrs.corner_preference = kCornerRound;
      attrs.border_color = kBorderColorNone;
    }
    clear_rounded_region(app, label);
    return;
  }
  if (version->major >= 10 && label == "translation") {
    build_rounded_region(app, label);
  } else {
    clear_rounded_region(app, label);
  }
}

void build_rounded_region(app::AppHandle& app, const std::string& label) {
  auto state = app.platform().windows->state(label);
  // A maximised window fills its area and gets no rounded corners, so its record is dropped
  // instead of being rebuilt at the larger size.
  if (state && state->maximized) {
    clear_rounded_region(app, label);
    return;
  }
  if (!state) {
    warn(label, "GetWindowRect failed: window not found: " + label);
    return;
  }
  // An empty frame is no usable size; the region recorded earlier stays as it is until a later
  // event brings a real one.
  if (state->frame.width <= 0 || state->frame.height <= 0) return;
  RoundedRegion wanted{state->frame.width, state->frame.height, region_radius(window_dpi(app, label))};
  auto& c = compat(app);
  std::lock_guard lock(c.mutex);
  auto it = c.regions.find(label);
  // Size and radius together decide whether anything changed. At 120 DPI a 400x300 window wants
  // 400, 300 and radius 10; a second event with the same three values writes and logs nothing.
  if (it != c.regions.end() && it->second == wanted) return;
  c.regions[label] = wanted;
  debug(label, "region applied " + std::to_string(wanted.width) + "x" + std::to_string(wanted.height) +
                   " r=" + std::to_string(wanted.radius));
}

void clear_rounded_region(app::AppHandle& app, const std::string& label) {
  auto& c = compat(app);
  {
    std::lock_guard lock(c.mutex);
    if (c.regions.erase(label) == 0) return;  // never given a region here: left alone
  }
  debug(label, "region cleared");
}

// The frame fix applies to each known window, the region upkeep only to the translation panel on a
// version 10 build below 22000. With an unknown version the second part is skipped.
void compat_window_hook(app::AppHandle& app, const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  const std::string& label = event.label;
  if (event.kind == Kind::Resized || event.kind == Kind::Moved || event.kind == Kind::ScaleChanged) {
    fix_window_frame_style(app, label);
  }
  if (label != "translation" || !is_windows10(windows_version(app))) return;
  // A move is left out here because the region depends on width, height and DPI alone; a DPI
  // change arrives as its own event.
  if (event.kind == Kind::Resized || event.kind == Kind::ScaleChanged) {
    build_rounded_region(app, label);  // clears the region itself while maximised
  } else if (event.kind == Kind::Destroyed) {
    auto& c = compat(app);
    bool removed;
    {
      std::lock_guard lock(c.mutex);
      // Erasing on destruction keeps a later window of the same label from being matched against
      // the old window's size. The flag carries the result out of the lock, so the log line is
      // written after the mutex is released.
      removed = c.regions.erase(label) > 0;
    }
    if (removed) debug(label, "region cache removed");
  }
}

// Meant to run once per window, as each call adds another listener. A missing native handle is
// only a warning: the listener is still installed, so a later resize can strip the frame.
void apply_window_compat_on_create(app::AppHandle& app, const std::string& label) {
  if (!is_compat_window_label(label)) return;
  auto& windows = *app.platform().windows;
  if (auto handle = windows.native_handle(label); handle) {
    fix_window_frame_style(app, label);
  } else {
    warn(label, "hwnd unavailable: " + handle.error());
  }
  // The label is captured by value because the parameter is gone when events arrive. The
  // application is captured by reference and has to outlive the listener.
  windows.add_event_listener([&app, label](const platform::WindowEvent& event) {
    using Kind = platform::WindowEventKind;
    // The listener is handed events of other windows too, hence the label test before anything
    // else.
    if (event.label != label || (event.kind != Kind::Resized && event.kind != Kind::ScaleChanged)) return;
    if (auto handle = app.platform().windows->native_handle(label); handle) {
      fix_window_frame_style(app, label);
    } else {
      warn(label, "hwnd unavailable: " + handle.error());
    }
  });
}

namespace {

// nlohmann::json keeps object keys sorted; the report is built in it and then
// carried over to the host's insertion-ordered JSON.
using sorted_json = nlohmann::json;

// Produces one of three shapes: only present=false for a window that does not exist, present=true
// with an error when its handle cannot be had, or the full entry.
sorted_json window_entry(app::AppHandle& app, const std::string& label,
                         const std::optional<platform::OsVersion>& version) {
  auto& windows = *app.platform().windows;
  if (!windows.exists(label)) return {{"present", false}};
  auto handle = windows.native_handle(label);
  if (!handle) return {{"present", true}, {"error", "hwnd: " + handle.error()}};
  char hwnd[32];
  std::snprintf(hwnd, sizeof hwnd, "0x%llX", static_cast<unsigned long long>(*handle));
  // This choice repeats the branches of apply_window_corner_style, in the same order. If one
  // changes, the other must follow, or the report names a policy that was not applied.
  std::string policy = !version                                   ? "unknown-build"
                       : is_windows11(version)                    ? "win11-dwm"
                       : version->major >= 10 && label == "translation" ? "win10-region"
                                                                  : "no-fallback";
  auto state = windows.state(label);
  uint32_t dpi = window_dpi(app, label);
  sorted_json entry = {{"present", true},
                       {"hwnd", hwnd},
                       {"visualPolicy", policy},
                       {"physicalSize", state ? sorted_json{{"width", state->frame.width}, {"height", state->frame.height}}
                                              : sorted_json(nullptr)},
                       {"dpi", dpi},
                       {"dpiScale", dpi / 96.0},
                       {"zoomed", state && state->maximized}};
  auto& c = compat(app);
  // Taken only after the platform has been queried, and held across both lookups so that region
  // and attributes come from the same moment.
  std::lock_guard lock(c.mutex);
  auto region = c.regions.find(label);
  entry["regionCache"] = region == c.regions.end() ? sorted_json(nullptr)
                                                   : sorted_json{{"width", region->second.width},
                                                                 {"height", region->second.height},
                                                                 {"radius", region->second.radius}};
  auto attrs = c.attributes.find(label);
  if (attrs == c.attributes.end()) {
    entry["dwmAttributes"] = nullptr;
  } else {
    // Only attributes that were set are listed. A window never given any has null here instead of
    // an object.
    sorted_json recorded = sorted_json::object();
    if (attrs->second.corner_preference) recorded["windowCornerPreference"] = *attrs->second.corner_preference;
    if (attrs->second.border_color) recorded["borderColor"] = *attrs->second.border_color;
    entry["dwmAttributes"] = recorded;
  }
  return entry;
}

}  // namespace

velnor::json windows_compat_report(app::AppHandle& app) {
  auto version = windows_version(app);
  sorted_json report;
  report["platform"] = "linux";
  report["version"] = version ? sorted_json{{"major", version->major}, {"minor", version->minor}, {"build", version->build}}
                              : sorted_json(nullptr);
  // Corner and border support start at build 22000, the backdrop at 22621. A build such as 22100
  // therefore reports true, true, false, and an unknown version reports false for all three.
  report["capabilities"] = {{"windowCornerPreference", is_windows11(version)},
                            {"borderColor", is_windows11(version)},
                            {"systemBackdropType", version && version->major >= 10 && version->build >= 22621}};
  sorted_json windows = sorted_json::object();
  for (const char* label : {"main", "translation", "capsule"}) windows[label] = window_entry(app, label, version);
  report["windows"] = windows;
  // Going through text carries the order over: the dump writes keys sorted, and the parser inserts
  // them in the order it reads them.
  return velnor::json::parse(report.dump());
}

}  // namespace velnor::window
