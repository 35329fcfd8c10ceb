// The native overlay's picture of one monitor, drawn in memory: the frozen
// image, black at alpha 115 over what is not chosen, and a 2-pixel frame
// RGB(32, 128, 240) on the edges of the selection that lie on this monitor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace velnor::screenshot {

inline constexpr uint8_t kDimAlpha = 115;
inline constexpr int32_t kFrameWidth = 2;
inline constexpr uint8_t kFrameRgb[3] = {32, 128, 240};

// A monitor's frozen image in the back buffer's layout (blue, green, red,
// unused), converted once per overlay while its first look goes to the
// screen.
class FrozenImage {
 public:
  explicit FrozenImage(const platform::RgbaImage& image);
  ~FrozenImage();
  FrozenImage(const FrozenImage&) = delete;
  FrozenImage& operator=(const FrozenImage&) = delete;
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  void* surface() const { return surface_; }  // the cairo image surface

 private:
  std::vector<uint8_t> pixels_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  void* surface_ = nullptr;
};

struct SceneWindow {
  platform::Rect monitor;  // desktop rectangle of its monitor
  size_t monitor_index = 0;
  const FrozenImage* image = nullptr;
};

// Draws the window's content inside `clip` (window coordinates) of the buffer.
void draw_overlay_scene(const platform::OverlayBuffer& target, const SceneWindow& window,
                        const std::optional<platform::Rect>& selection, size_t active_monitor,
                        const platform::Rect& clip);

// The look before any drag, drawn straight from the captured RGBA image into
// the whole buffer (same pixels as draw_overlay_scene without a selection):
// the active monitor framed, any other dimmed. Nothing when the sizes differ.
void draw_first_look(const platform::OverlayBuffer& target, const platform::RgbaImage& image,
                     const platform::Rect& monitor, bool active);

}  // namespace velnor::screenshot
