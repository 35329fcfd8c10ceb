/*
 * Forwards two requests to the keyboard hook, converting its flags and durations to the types used
 * here.
 */
#include "commands/clipboard/keyboard_link.h"

#include <chrono>
#include <string>

#include "hooks/keyboard/keyboard_hook.h"
#include "hooks/keyboard/trigger_keys.h"

namespace velnor::clipboard {

std::optional<platform::ModifierFlags> physical_modifiers() {
  // No value, rather than all flags false, lets callers fall back to the state they saved.
  if (!hooks::keyboard_hook_running()) return std::nullopt;
  const hooks::ModifierFlags held = hooks::modifier_state().flags();
  return platform::ModifierFlags{held.ctrl, held.shift, held.alt};
}

void arm_keyboard_copy_debug(std::string_view scope, int duration_ms) {
  hooks::arm_keyboard_copy_debug(std::string(scope), std::chrono::milliseconds(duration_ms));
}

}  // namespace velnor::clipboard
