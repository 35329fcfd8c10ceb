/*
 * Parses shortcut texts into trigger slots, keeps the active slot list and tracks which modifier
 * families are down. A text is split at '+', its parts become modifier flags or a key name without
 * regard to case, and the name is turned into a virtual-key code. The list sits behind a shared
 * mutex, and trigger_slots() returns a copy, so a reader can go through its own list while another
 * thread replaces the stored one.
 */
#include "hooks/keyboard/trigger_keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "hooks/keyboard/virtual_keys.h"

namespace velnor::hooks {
namespace {

struct NamedKey {
  std::string_view name;
  uint32_t vk;
};

constexpr std::array<NamedKey, 34> kKeyNames{{
    {"F1", 0x70},        {"F2", 0x71},         {"F3", 0x72},        {"F4", 0x73},
    {"F5", 0x74},        {"F6", 0x75},         {"F7", 0x76},        {"F8", 0x77},
    {"F9", 0x78},        {"F10", 0x79},        {"F11", 0x7A},       {"F12", 0x7B},
    {"TAB", vk::kTab},   {"ESC", vk::kEscape}, {"ESCAPE", vk::kEscape},
    {"DEL", vk::kDelete}, {"DELETE", vk::kDelete}, {"INS", vk::kInsert}, {"INSERT", vk::kInsert},
    {"END", vk::kEnd},   {"HOME", vk::kHome},  {"PGUP", vk::kPrior}, {"PAGEUP", vk::kPrior},
    {"PGDN", vk::kNext}, {"PAGEDOWN", vk::kNext}, {"LEFT", vk::kLeft}, {"UP", vk::kUp},
    {"RIGHT", vk::kRight}, {"DOWN", vk::kDown}, {"SPACE", vk::kSpace}, {"ENTER", vk::kReturn},
    {"RETURN", vk::kReturn}, {"BACK", vk::kBack}, {"BACKSPACE", vk::kBack},
}};

std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string to_case(std::string_view s, int (*convert)(int)) {
  std::string out(s);
  // The cast to unsigned char matters: a negative char passed to tolower or toupper is undefined
  // behaviour.
  for (char& c : out) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
  return out;
}

// Expects upper case. Letters and digits are their own virtual-key codes, so "C" gives 0x43; other
// names must be in the table.
std::optional<uint32_t> key_code(const std::string& upper) {
  if (upper.size() == 1 && ((upper[0] >= 'A' && upper[0] <= 'Z') || (upper[0] >= '0' && upper[0] <= '9'))) {
    return static_cast<uint32_t>(upper[0]);
  }
  const auto it = std::find_if(kKeyNames.begin(), kKeyNames.end(), [&](const NamedKey& k) { return k.name == upper; });
  if (it == kKeyNames.end()) return std::nullopt;
  return it->vk;
}

std::shared_mutex g_slots_mutex;
// Unset means no list was stored or it was cleared, which differs from a stored list without
// slots.
std::optional<std::vector<TriggerSlot>> g_slots;

}  // namespace

std::optional<TriggerSlot> parse_trigger_key(std::string_view text) {
  TriggerSlot slot;
  std::optional<std::string> key;
  size_t start = 0;
  // The <= lets an empty last part be read: "Ctrl+" has size 5, start becomes 5, and the empty
  // part becomes the key, so the text is rejected.
  while (start <= text.size()) {
    const size_t plus = std::min(text.find('+', start), text.size());
    const std::string lower = to_case(trim(text.substr(start, plus - start)), ::tolower);
    if (lower == "ctrl" || lower == "control") {
      slot.ctrl = true;
    } else if (lower == "alt") {
      slot.alt = true;
    } else if (lower == "shift") {
      slot.shift = true;
    } else {
      // A later key part replaces an earlier one, so "A+B" yields B.
      key = lower;
    }
    start = plus + 1;
  }
  if (!key || key->empty()) return std::nullopt;
  const auto code = key_code(to_case(*key, ::toupper));
  if (!code) return std::nullopt;
  slot.vk = *code;
  // Keeps the text as configured, with its case and spaces, since triggers and log lines carry
  // this name.
  slot.name = std::string(text);
  return slot;
}

std::vector<TriggerSlot> build_trigger_slots(const std::vector<std::string>& texts) {
  std::vector<TriggerSlot> slots;
  for (const auto& text : texts) {
    // Texts that do not parse are skipped, so the result can be shorter than the input and indexes
    // need not line up.
    if (auto slot = parse_trigger_key(text)) slots.push_back(std::move(*slot));
  }
  return slots;
}

void set_trigger_slots(std::vector<TriggerSlot> slots) {
  std::unique_lock lock(g_slots_mutex);
  g_slots = std::move(slots);
}

std::optional<std::vector<TriggerSlot>> trigger_slots() {
  std::shared_lock lock(g_slots_mutex);
  return g_slots;
}

void clear_trigger_slots() {
  std::unique_lock lock(g_slots_mutex);
  g_slots.reset();
}

std::string describe(const ModifierFlags& flags) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("ctrl=") + b(flags.ctrl) + " shift=" + b(flags.shift) + " alt=" + b(flags.alt);
}

ModifierFamily modifier_family(uint32_t code) {
  switch (code) {
    case vk::kControl: case vk::kLControl: case vk::kRControl: return ModifierFamily::Ctrl;
    case vk::kShift: case vk::kLShift: case vk::kRShift: return ModifierFamily::Shift;
    case vk::kMenu: case vk::kLMenu: case vk::kRMenu: return ModifierFamily::Alt;
    case vk::kLWin: case vk::kRWin: return ModifierFamily::Win;
    default: return ModifierFamily::None;
  }
}

// Ignoring injected events keeps the flags about physical keys; codes outside the four families
// change nothing.
void ModifierState::on_key(uint32_t code, bool down, bool injected) {
  if (injected) return;
  switch (modifier_family(code)) {
    case ModifierFamily::Ctrl: ctrl_.exchange(down); break;
    case ModifierFamily::Shift: shift_.exchange(down); break;
    case ModifierFamily::Alt: alt_.exchange(down); break;
    case ModifierFamily::Win: win_.exchange(down); break;
    case ModifierFamily::None: break;
  }
}

void ModifierState::reset() {
  ctrl_.exchange(false);
  shift_.exchange(false);
  alt_.exchange(false);
  win_.exchange(false);
}

ModifierState& modifier_state() {
  static ModifierState state;
  return state;
}

}  // namespace velnor::hooks
