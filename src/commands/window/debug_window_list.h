// The debug window list: every top-level window of this process with its
// handle, title, class, label, visibility, rectangle and styles. The styles
// are the Win32 bits the list was designed around, derived from X11 state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "platform/platform.h"
#include "support/json.h"

namespace velnor::window {

inline constexpr uint32_t kWsPopup = 0x80000000;
inline constexpr uint32_t kWsChild = 0x40000000;
inline constexpr uint32_t kWsVisible = 0x10000000;
inline constexpr uint32_t kWsDisabled = 0x08000000;
inline constexpr uint32_t kWsClipSiblings = 0x04000000;
inline constexpr uint32_t kWsExTopmost = 0x00000008;
inline constexpr uint32_t kWsExTransparent = 0x00000020;
inline constexpr uint32_t kWsExToolWindow = 0x00000080;
inline constexpr uint32_t kWsExAppWindow = 0x00040000;
inline constexpr uint32_t kWsExLayered = 0x00080000;
inline constexpr uint32_t kWsExNoActivate = 0x08000000;

// GWL_STYLE and GWL_EXSTYLE of an X11 window: WS_CLIPSIBLINGS always,
// WS_VISIBLE when mapped, WS_POPUP when override-redirect or undecorated,
// WS_DISABLED when insensitive; TOPMOST for keep-above, NOACTIVATE without the
// input hint, TOOLWINDOW when off the taskbar or a utility window, APPWINDOW
// when in the taskbar, LAYERED with an RGBA visual, EX_TRANSPARENT with an
// empty input shape.
uint32_t synthesized_style(const platform::OwnWindowInfo& w);
uint32_t synthesized_ex_style(const platform::OwnWindowInfo& w);

// The names of the set bits, in the list's order.
std::vector<std::string> style_flags(uint32_t style, uint32_t ex_style);

// "0x" and eight upper-case hexadecimal digits.
std::string style_text(uint32_t value);

// DebugWindowInfo entries (keys in ascending order), visible windows first.
json debug_list_windows(app::AppHandle& app);

}  // namespace velnor::window
