/*
 * Reads an accelerator string into a key chord. The text is cut at its plus signs, and each part
 * is lowered and tried first as a modifier, then as a named key. Modifiers add up in any order,
 * while exactly one key must remain at the end. Both lookup tables are built once, on first use,
 * and hold lower-case names, so a lookup has to lower its input first.
 */
#include "services/accelerator.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velnor::services {
namespace {

using platform::KeyChord;

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for a negative char, which
  // bytes above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Returns a view into the caller's text, which must outlive the result.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Named keys (lower case) → X keysym names.
const std::map<std::string, std::string>& named_keys() {
  // Several spellings may lead to one keysym, such as "esc" and "escape". The "+" entry can only
  // be reached because split hands the plus key over as a part of its own.
  static const std::map<std::string, std::string> kKeys = [] {
    std::map<std::string, std::string> keys = {
        {"space", "space"}, {"enter", "Return"}, {"return", "Return"}, {"tab", "Tab"},
        {"escape", "Escape"}, {"esc", "Escape"}, {"backspace", "BackSpace"}, {"delete", "Delete"},
        {"del", "Delete"}, {"insert", "Insert"}, {"ins", "Insert"}, {"home", "Home"}, {"end", "End"},
        {"pageup", "Prior"}, {"pgup", "Prior"}, {"pagedown", "Next"}, {"pgdn", "Next"},
        {"up", "Up"}, {"down", "Down"}, {"left", "Left"}, {"right", "Right"},
        {"arrowup", "Up"}, {"arrowdown", "Down"}, {"arrowleft", "Left"}, {"arrowright", "Right"},
        {"comma", "comma"}, {",", "comma"}, {"period", "period"}, {".", "period"},
        {"minus", "minus"}, {"-", "minus"}, {"equal", "equal"}, {"=", "equal"}, {"plus", "plus"}, {"+", "plus"},
        {"slash", "slash"}, {"/", "slash"}, {"backslash", "backslash"}, {"\\", "backslash"},
        {"semicolon", "semicolon"}, {";", "semicolon"}, {"quote", "apostrophe"}, {"'", "apostrophe"},
        {"backquote", "grave"}, {"`", "grave"}, {"bracketleft", "bracketleft"}, {"[", "bracketleft"},
        {"bracketright", "bracketright"}, {"]", "bracketright"},
        {"numpadadd", "KP_Add"}, {"numadd", "KP_Add"}, {"numpadsubtract", "KP_Subtract"},
        {"numsub", "KP_Subtract"}, {"numpadmultiply", "KP_Multiply"}, {"nummult", "KP_Multiply"},
        {"numpaddivide", "KP_Divide"}, {"numdiv", "KP_Divide"}, {"numpaddecimal", "KP_Decimal"},
        {"numdec", "KP_Decimal"}, {"numpadenter", "KP_Enter"}, {"numpadequal", "KP_Equal"},
        {"printscreen", "Print"}, {"print", "Print"}, {"pause", "Pause"}, {"scrolllock", "Scroll_Lock"},
        {"contextmenu", "Menu"}, {"menu", "Menu"},
        {"audiovolumeup", "XF86AudioRaiseVolume"}, {"volumeup", "XF86AudioRaiseVolume"},
        {"audiovolumedown", "XF86AudioLowerVolume"}, {"volumedown", "XF86AudioLowerVolume"},
        {"audiovolumemute", "XF86AudioMute"}, {"volumemute", "XF86AudioMute"},
        {"mediaplaypause", "XF86AudioPlay"}, {"mediastop", "XF86AudioStop"},
        {"mediatracknext", "XF86AudioNext"}, {"medianexttrack", "XF86AudioNext"},
        {"mediatrackprevious", "XF86AudioPrev"}, {"mediaprevtrack", "XF86AudioPrev"},
    };
    // Each letter gets two names: "d" and "keyd" both give the keysym "d".
    for (char c = 'a'; c <= 'z'; ++c) {
      keys[std::string(1, c)] = std::string(1, c);
      keys["key" + std::string(1, c)] = std::string(1, c);
    }
    // The digit row and the number pad stay distinct keys: "5" and "digit5" give "5", while "num5"
    // and "numpad5" give "KP_5".
    for (char c = '0'; c <= '9'; ++c) {
      keys[std::string(1, c)] = std::string(1, c);
      keys["digit" + std::string(1, c)] = std::string(1, c);
      keys["numpad" + std::string(1, c)] = "KP_" + std::string(1, c);
      keys["num" + std::string(1, c)] = "KP_" + std::string(1, c);
    }
    // The name is lower case for the lookup, the keysym is not: "f4" gives "F4". "f25" is an
    // unknown key.
    for (int n = 1; n <= 24; ++n) keys["f" + std::to_string(n)] = "F" + std::to_string(n);
    return keys;
  }();
  return kKeys;
}

// The parts between "+"; a "+" as the last part ("Ctrl++") is the plus key.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  std::optional<std::string_view> plus_key;
  // A lone plus is the key itself; the loop below would cut it into two empty parts.
  if (trim(rest) == "+") return {"+"};
  // "Ctrl++" loses its last two characters here, so the loop sees "Ctrl" and the plus key is
  // appended after it. A bare "++" has nothing before the separator and yields an empty first
  // part, which the parser refuses.
  if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "++") {
    plus_key = "+";
    rest.remove_suffix(2);
    if (trim(rest).empty()) return {"", "+"};
  }
  size_t start = 0;
  while (true) {
    size_t end = rest.find('+', start);
    // The tail after the last separator is pushed even when it is empty, so "Ctrl+" gives "Ctrl"
    // and "" and is reported as having an empty part.
    parts.push_back(trim(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (plus_key) parts.push_back(*plus_key);
  return parts;
}

}  // namespace

Result<KeyChord> parse_accelerator(std::string_view text) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  // Checked before splitting, because blank text would otherwise be reported as an empty part
  // instead of a missing key.
  if (trim(text).empty()) return fail("shortcut " + quoted + " has no key");
  KeyChord chord;
  bool have_key = false;
  for (std::string_view part : split(text)) {
    if (part.empty()) return fail("shortcut " + quoted + " has an empty part");
    const std::string name = lower(part);
    if (auto mod = accelerator_modifier(name)) {
      // A repeated modifier changes nothing: "Ctrl+Control+D" is the same chord as "Ctrl+D".
      chord.modifiers |= *mod;
      continue;
    }
    auto key = named_keys().find(name);
    if (key == named_keys().end()) return fail("unknown key \"" + std::string(part) + "\" in shortcut " + quoted);
    // The same key twice also counts as more than one. The unknown-key check comes first, so
    // "A+Foo" complains about Foo.
    if (have_key) return fail("shortcut " + quoted + " has more than one key");
    chord.key = key->second;
    have_key = true;
  }
  // Reached with modifiers alone, as in "Ctrl+Shift".
  if (!have_key) return fail("shortcut " + quoted + " has no key");
  return chord;
}

// Lowers the part but does not trim it, so the caller must remove blanks first. "Cmd" alone means
// Super, while "CmdOrCtrl" means Ctrl.
std::optional<uint32_t> accelerator_modifier(std::string_view part) {
  static const std::map<std::string, uint32_t> kModifiers = {
      {"ctrl", platform::kModCtrl},          {"control", platform::kModCtrl},
      {"commandorcontrol", platform::kModCtrl}, {"cmdorctrl", platform::kModCtrl},
      {"commandorctrl", platform::kModCtrl}, {"cmdorcontrol", platform::kModCtrl},
      {"shift", platform::kModShift},        {"alt", platform::kModAlt},
      {"option", platform::kModAlt},         {"super", platform::kModSuper},
      {"meta", platform::kModSuper},         {"cmd", platform::kModSuper},
      {"command", platform::kModSuper},
  };
  auto it = kModifiers.find(lower(part));
  if (it == kModifiers.end()) return std::nullopt;
  return it->second;
}

}  // namespace velnor::services
