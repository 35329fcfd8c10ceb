// Trigger keys ("Ctrl+C" and the like, matched by the keyboard hook) and the
// modifier keys the user physically holds (MODIFIER_STATE).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::hooks {

// One trigger key.
struct TriggerSlot {
  std::string name;  // the text as configured, e.g. "Ctrl+C"
  uint32_t vk = 0;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool operator==(const TriggerSlot&) const = default;
};

// "Ctrl+Shift+C" → vk 0x43 with ctrl and shift. Pieces are split at "+" and
// trimmed; "ctrl"/"control", "alt", "shift" are modifiers (any case), any
// other piece is the key (a later one replaces an earlier one). The key is a
// letter, a digit or a name of the key table; nothing when there is no key or
// the key is unknown. There is no Win modifier.
std::optional<TriggerSlot> parse_trigger_key(std::string_view text);

// parse_trigger_key on each text in order; texts that do not parse are left out.
std::vector<TriggerSlot> build_trigger_slots(const std::vector<std::string>& texts);

// TRIGGER_SLOTS: replaced by start-up and by a configuration push; read by
// the keyboard hook at every key press. nullopt until the first start.
void set_trigger_slots(std::vector<TriggerSlot> slots);
std::optional<std::vector<TriggerSlot>> trigger_slots();
// Back to "never set" (tests and a full stop of the hooks need no more).
void clear_trigger_slots();

// Ctrl, Shift, Alt as one record; written in logs as "ctrl=… shift=… alt=…".
struct ModifierFlags {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool operator==(const ModifierFlags&) const = default;
};
std::string describe(const ModifierFlags& flags);

// Which modifier families a key event belongs to.
enum class ModifierFamily { None, Ctrl, Shift, Alt, Win };
ModifierFamily modifier_family(uint32_t vk);

// MODIFIER_STATE: the modifiers the user physically holds. One flag per
// family (releasing the left Ctrl clears ctrl while the right one is held).
// Injected key events never change it.
class ModifierState {
 public:
  // Updates the family's flag; ignores injected events and non-modifier keys.
  void on_key(uint32_t vk, bool down, bool injected);
  bool ctrl() const { return ctrl_.load(); }
  bool shift() const { return shift_.load(); }
  bool alt() const { return alt_.load(); }
  bool win() const { return win_.load(); }
  ModifierFlags flags() const { return {ctrl(), shift(), alt()}; }
  void reset();

 private:
  std::atomic<bool> ctrl_{false};
  std::atomic<bool> shift_{false};
  std::atomic<bool> alt_{false};
  std::atomic<bool> win_{false};
};

// The process-wide MODIFIER_STATE, written only by the keyboard hook.
ModifierState& modifier_state();

}  // namespace velnor::hooks
