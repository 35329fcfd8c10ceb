// What the clipboard area needs from the keyboard hook: the modifiers the
// user physically holds (injected keys excluded) and the hook's copy-key
// diagnostics. While the hook is not running the physical state is unknown,
// and the keys held before a simulated chord count as still held.
#pragma once

#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace velnor::clipboard {

// The physical modifier state; nullopt while no hook reports it.
std::optional<platform::ModifierFlags> physical_modifiers();
void arm_keyboard_copy_debug(std::string_view scope, int duration_ms);

}  // namespace velnor::clipboard
