/*
 * Translates between X key symbols and virtual-key codes. Letters, digits and function keys are
 * computed from contiguous ranges; the rest is searched in one table that serves both directions.
 */
#include "platform/linux/x11_keys.h"

#include <X11/keysym.h>

#include <array>
#include <utility>

namespace velnor::platform {
namespace {

// Order matters where several symbols share a code, because the reverse lookup takes the first
// match: 0x0D gives XK_Return rather than XK_KP_Enter, and 0xA5 gives XK_Alt_R.
constexpr std::array<std::pair<unsigned long, uint32_t>, 36> kNamedKeys{{
    {XK_BackSpace, 0x08}, {XK_Tab, 0x09},       {XK_Return, 0x0D},    {XK_KP_Enter, 0x0D},  {XK_Pause, 0x13},
    {XK_Caps_Lock, 0x14}, {XK_Escape, 0x1B},    {XK_space, 0x20},     {XK_Prior, 0x21},     {XK_Next, 0x22},
    {XK_End, 0x23},       {XK_Home, 0x24},      {XK_Left, 0x25},      {XK_Up, 0x26},        {XK_Right, 0x27},
    {XK_Down, 0x28},      {XK_Print, 0x2C},     {XK_Insert, 0x2D},    {XK_Delete, 0x2E},    {XK_Super_L, 0x5B},
    {XK_Super_R, 0x5C},   {XK_Menu, 0x5D},      {XK_Num_Lock, 0x90},  {XK_Scroll_Lock, 0x91}, {XK_Shift_L, 0xA0},
    {XK_Shift_R, 0xA1},   {XK_Control_L, 0xA2}, {XK_Control_R, 0xA3}, {XK_Alt_L, 0xA4},     {XK_Alt_R, 0xA5},
    {XK_ISO_Level3_Shift, 0xA5}, {XK_Meta_L, 0xA4}, {XK_Meta_R, 0xA5}, {XK_Hyper_L, 0x5B}, {XK_Hyper_R, 0x5C},
    {XK_Clear, 0x0C},
}};

}  // namespace

uint32_t virtual_key_of_keysym(unsigned long keysym) {
  // Both cases of a letter share the uppercase code, so XK_a and XK_A each give 0x41.
  if (keysym >= XK_a && keysym <= XK_z) return uint32_t('A' + (keysym - XK_a));
  if (keysym >= XK_A && keysym <= XK_Z) return uint32_t(keysym);
  if (keysym >= XK_0 && keysym <= XK_9) return uint32_t(keysym);
  if (keysym >= XK_F1 && keysym <= XK_F24) return uint32_t(0x70 + (keysym - XK_F1));
  for (const auto& [sym, vk] : kNamedKeys) {
    if (sym == keysym) return vk;
  }
  return 0;
}

unsigned long keysym_of_virtual_key(uint32_t vk) {
  // Letters come back as the lowercase symbol, so XK_A does not survive a round trip.
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return vk;
  // The 24 function keys span 0x70 to 0x87; 0x74 gives XK_F5.
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  for (const auto& [sym, code] : kNamedKeys) {
    if (code == vk) return sym;
  }
  return 0;
}

}  // namespace velnor::platform
