// X11 key symbols and the virtual-key codes the hooks and key simulation
// share: one table both ways.
#pragma once

#include <cstdint>

namespace velnor::platform {

// The virtual-key code of a key symbol; 0 when it has none. Super is the
// Win key, ISO_Level3_Shift (AltGr) the right Alt.
uint32_t virtual_key_of_keysym(unsigned long keysym);
// The key symbol of a virtual-key code; 0 when it has none.
unsigned long keysym_of_virtual_key(uint32_t vk);

}  // namespace velnor::platform
