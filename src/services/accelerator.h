// Accelerator strings of global shortcuts ("CommandOrControl+Shift+D",
// "Alt+F4", "Ctrl+Numpad5") read into key chords. Names are matched without
// regard to case; CommandOrControl means Ctrl on Linux.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/global_keys.h"
#include "support/result.h"

namespace velnor::services {

// The chord the accelerator names, or the reason it names none:
//   shortcut "…" has no key | has more than one key | has an empty part
//   unknown key "…" in shortcut "…"
Result<platform::KeyChord> parse_accelerator(std::string_view text);

// The modifier (platform::kMod*) an accelerator part names, whatever its
// case ("Ctrl", "CmdOrCtrl", "Option", "Meta", ...); nullopt for a key.
std::optional<uint32_t> accelerator_modifier(std::string_view part);

}  // namespace velnor::services
