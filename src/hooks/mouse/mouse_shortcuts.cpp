/*
 * Keeps the set of bound mouse shortcuts and reports presses of the non-left buttons. Setting the
 * set parses each name, rebuilds it in canonical form and derives a bit mask from the left-button
 * entries; the list, the mask and the platform's left-button grabs are then updated under one
 * lock. Matching does not consult that set: it builds a name from the modifiers held at that
 * moment and queues it for the web UI, unless matching is paused or the cursor is not outside the
 * light window.
 */
#include "hooks/mouse/mouse_shortcuts.h"

#include <algorithm>
#include <mutex>

#include "hooks/hook_log.h"
#include "hooks/hook_platform.h"
#include "hooks/mouse/light_window.h"
#include "hooks/mouse/mouse_state.h"

namespace velnor::hooks {
namespace {

constexpr std::string_view kTarget = "velnor_lib::hooks::mouse";

// The mutex guards names; mask is atomic so that it can be read without taking the mutex.
struct ActiveSet {
  std::mutex mutex;
  std::vector<std::string> names;
  std::atomic<uint64_t> mask{0};
};

ActiveSet& active_set() {
  static ActiveSet set;
  return set;
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// Splits at '+' and drops pieces that are blank after trimming: " Ctrl + + LButton" gives Ctrl and
// LButton, while "+" gives an empty list.
std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    auto piece = trim(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (plus == std::string::npos) return out;
    start = plus + 1;
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "+") + p;
  return out;
}

// Accepts MB followed by digits worth 2 to 255. The limit is tested after each digit, so a long
// digit string is refused before value can overflow.
bool valid_extra_button(const std::string& token) {
  if (token.size() < 3 || token.compare(0, 2, "MB") != 0) return false;
  unsigned value = 0;
  for (size_t i = 2; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
    value = value * 10 + unsigned(token[i] - '0');
    if (value > 255) return false;
  }
  return value >= 2;
}

struct ParsedShortcut {
  uint8_t modifiers = 0;
  std::string button;
};

// Needs at least one token, because the last one is taken as the button; the caller skips empty
// lists.
std::optional<ParsedShortcut> parse_shortcut(const std::vector<std::string>& tokens) {
  ParsedShortcut parsed;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    uint8_t bit = tokens[i] == "Ctrl" ? kCtrlBit : tokens[i] == "Alt" ? kAltBit : tokens[i] == "Shift" ? kShiftBit : 0;
    // An unknown modifier and a repeated one, as in "Ctrl+Ctrl+MB4", both reject the whole name.
    if (bit == 0 || (parsed.modifiers & bit)) return std::nullopt;
    parsed.modifiers |= bit;
  }
  parsed.button = tokens.back();
  const bool left = parsed.button == "LButton" || parsed.button == "DblLButton";
  // A bare left click or double click cannot be bound, which keeps bits 0 and 8 of the mask clear.
  if (left && parsed.modifiers == 0) return std::nullopt;
  if (!left && !valid_extra_button(parsed.button)) return std::nullopt;
  return parsed;
}

}  // namespace

std::string mouse_shortcut_name(const std::string& button, uint8_t bits) {
  std::string name;
  if (bits & kCtrlBit) name += "Ctrl+";
  if (bits & kAltBit) name += "Alt+";
  if (bits & kShiftBit) name += "Shift+";
  return name + button;
}

Outcome<> set_active_mouse_shortcuts(const std::vector<std::string>& names) {
  std::vector<std::string> list;
  uint64_t mask = 0;
  for (const auto& text : names) {
    const auto tokens = pieces(text);
    if (tokens.empty()) continue;
    auto parsed = parse_shortcut(tokens);
    // Returns before the shared set is touched, so one bad name leaves the previous shortcuts in
    // force.
    if (!parsed) return fail("invalid mouse shortcut: " + join(tokens));
    // Ctrl+Shift is 1 + 4 = 5, so Ctrl+Shift+LButton sets bit 5 and Ctrl+Shift+DblLButton sets bit
    // 13.
    if (parsed->button == "LButton") mask |= uint64_t{1} << parsed->modifiers;
    if (parsed->button == "DblLButton") mask |= uint64_t{1} << (8 + parsed->modifiers);
    // The canonical order of the modifiers is the one the hook reports.
    auto canonical = mouse_shortcut_name(parsed->button, parsed->modifiers);
    // "Alt+Ctrl+MB4" and "Ctrl+Alt+MB4" share one canonical form and are stored once.
    if (std::find(list.begin(), list.end(), canonical) == list.end()) list.push_back(std::move(canonical));
  }
  std::sort(list.begin(), list.end());
  auto& set = active_set();
  std::lock_guard lock(set.mutex);
  set.mask.store(mask);
  set.names = std::move(list);
  // Still under the lock, so that concurrent calls cannot leave the grabs of one set beside the
  // names of another.
  if (auto* input = hook_input()) {
    uint8_t grabs = 0;
    for (int m = 1; m < 8; ++m) {
      // A single-click or a double-click binding is enough to grab the combination: mask bit 5 or
      // 13 sets bit 5 of grabs.
      if (mask & ((uint64_t{1} << m) | (uint64_t{1} << (8 + m)))) grabs |= uint8_t(1u << m);
    }
    input->set_left_button_grabs(grabs);
  }
  return ok_status();
}

std::vector<std::string> active_mouse_shortcuts() {
  auto& set = active_set();
  std::lock_guard lock(set.mutex);
  return set.names;
}

uint64_t active_mouse_shortcut_mask() { return active_set().mask.load(); }

std::atomic<bool>& shortcuts_paused() {
  static std::atomic<bool> paused{false};
  return paused;
}

void match_mouse_shortcut(const std::string& button) {
  if (shortcuts_paused().load()) {
    debug_lazy(kTarget, [&] { return "[mouse] shortcut matching paused, skip " + button; });
    return;
  }
  const auto name = mouse_shortcut_name(button, current_modifier_bits());
  platform::Point cursor;
  // Without a platform, a screen or a readable position the cursor stays a default Point, and the
  // hit test runs on that.
  if (auto* p = hook_platform(); p && p->screen) cursor = p->screen->cursor_position().value_or(platform::Point{});
  const auto hit = light_window_hit_test(cursor.x, cursor.y);
  if (hit.point_hit == LightWindowPointHit::Outside) {
    if (mouse_verbose()) debug_lazy(kTarget, [&] { return "[mouse] queue mouse-button-pressed: " + name; });
    queue_mouse_event("mouse-button-pressed", json{{"shortcut", name}, {"cursor", {{"x", cursor.x}, {"y", cursor.y}}}});
    return;
  }
  debug_lazy(kTarget, [&] { return "[mouse] skip shortcut reason=light-window shortcut=" + name; });
}

}  // namespace velnor::hooks
