/*
 * Builds a JSON list of this process's windows, with X11 state translated into Win32 style bits.
 * Each window's two style words are synthesized first, then used both as hexadecimal text and as
 * flag names. Labels come from a separate lookup and are joined to the windows by native handle.
 */
#include "commands/window/debug_window_list.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "support/text.h"

namespace velnor::window {
namespace {

// The labelled windows the list names, in lookup order.
constexpr const char* kListedLabels[] = {"main",         "translation",  "capsule",      "screenshot-0",
                                         "screenshot-1", "screenshot-2", "screenshot-3", "ocr"};

struct FlagBit {
  const char* name;
  uint32_t bit;
  // Chooses the word to test: the extended style when true, the plain style otherwise. The same
  // bit value can mean different things in the two, as 0x08000000 does for NOACTIVATE and
  // DISABLED.
  bool extended;
};

constexpr FlagBit kFlagBits[] = {
    {"TOPMOST", kWsExTopmost, true},       {"EX_TRANSPARENT", kWsExTransparent, true},
    {"LAYERED", kWsExLayered, true},       {"NOACTIVATE", kWsExNoActivate, true},
    {"TOOLWINDOW", kWsExToolWindow, true}, {"APPWINDOW", kWsExAppWindow, true},
    {"CHILD", kWsChild, false},            {"POPUP", kWsPopup, false},
    {"WS_VISIBLE", kWsVisible, false},     {"DISABLED", kWsDisabled, false},
};

std::string upper_hex_handle(uint64_t handle) {
  char text[32];
  // A 64-bit handle needs at most 19 characters with prefix and terminator. It is not padded,
  // unlike style_text.
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(handle));
  return text;
}

std::map<uint64_t, std::string> labels_by_handle(app::AppHandle& app) {
  auto& windows = *app.platform().windows;
  std::map<uint64_t, std::string> out;
  for (const char* label : kListedLabels) {
    if (!windows.exists(label)) continue;
    // Labels without a window or a handle are left out; should two labels share a handle, the
    // later one in the list wins.
    if (auto handle = windows.native_handle(label)) out[*handle] = label;
  }
  return out;
}

}  // namespace

uint32_t synthesized_style(const platform::OwnWindowInfo& w) {
  uint32_t style = kWsClipSiblings;
  if (w.mapped) style |= kWsVisible;
  if (w.override_redirect || !w.decorated) style |= kWsPopup;
  if (!w.sensitive) style |= kWsDisabled;
  return style;
}

uint32_t synthesized_ex_style(const platform::OwnWindowInfo& w) {
  uint32_t ex = 0;
  if (w.keep_above) ex |= kWsExTopmost;
  if (!w.accepts_input) ex |= kWsExNoActivate;
  bool off_taskbar = w.skip_taskbar || w.utility || w.override_redirect;
  // Exactly one of the two bits is set for each window.
  ex |= off_taskbar ? kWsExToolWindow : kWsExAppWindow;
  if (w.rgba_visual) ex |= kWsExLayered;
  if (w.empty_input_shape) ex |= kWsExTransparent;
  return ex;
}

std::vector<std::string> style_flags(uint32_t style, uint32_t ex_style) {
  std::vector<std::string> out;
  for (const auto& flag : kFlagBits) {
    // A style of 0x94000000 gives "POPUP" and "WS_VISIBLE"; its remaining bit, kWsClipSiblings,
    // has no name in the table and is dropped.
    if (((flag.extended ? ex_style : style) & flag.bit) != 0) out.emplace_back(flag.name);
  }
  return out;
}

std::string style_text(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

json debug_list_windows(app::AppHandle& app) {
  auto labels = labels_by_handle(app);
  std::vector<nlohmann::json> entries;  // nlohmann::json keeps its keys in ascending order
  for (const auto& w : app.platform().windows->own_windows()) {
    uint32_t style = synthesized_style(w);
    uint32_t ex_style = synthesized_ex_style(w);
    auto label = labels.find(w.handle);
    // Title and class are sanitized because dump() below throws on invalid UTF-8. A window without
    // a known label gets a null label.
    entries.push_back({{"hwnd", upper_hex_handle(w.handle)},
                       {"title", text::sanitize_utf8(w.title)},
                       {"class", text::sanitize_utf8(w.window_class)},
                       {"label", label == labels.end() ? nlohmann::json(nullptr) : nlohmann::json(label->second)},
                       {"visible", w.mapped},
                       {"x", w.frame.x},
                       {"y", w.frame.y},
                       {"width", w.frame.width},
                       {"height", w.frame.height},
                       {"style", style_text(style)},
                       {"exStyle", style_text(ex_style)},
                       {"flags", style_flags(style, ex_style)}});
  }
  // Stable, so visible and hidden windows each keep the order own_windows gave them.
  std::stable_partition(entries.begin(), entries.end(), [](const auto& e) { return e["visible"].template get<bool>(); });
  json out = json::array();
  // Going through text converts between the two JSON types and hands the keys over in their sorted
  // order.
  for (const auto& e : entries) out.push_back(json::parse(e.dump()));
  return out;
}

}  // namespace velnor::window
