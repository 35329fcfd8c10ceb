// What the user is choosing on the native overlay: the active monitor, the
// rectangle being dragged (in desktop pixels, across monitors), and the
// outcome of each press, move, release and key.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/input_hooks.h"
#include "platform/platform.h"

namespace velnor::screenshot {

// What an input asks of the overlay.
struct OverlayStep {
  bool repaint_all = false;
  std::vector<std::pair<size_t, platform::Rect>> areas;  // window, area in window coordinates
  std::optional<platform::Rect> selected;                 // finish with this rectangle
  bool cancelled = false;                                 // finish as cancelled
  bool finished() const { return selected.has_value() || cancelled; }
};

class OverlaySelection {
 public:
  // A move beyond this many pixels (either way) is a drag; a selection is
  // submitted only when both sides passed it.
  static constexpr int32_t kDragThreshold = 3;
  // Damage around the old and the new rectangle while dragging.
  static constexpr int32_t kDamageMargin = 8;

  OverlaySelection(std::vector<platform::Rect> monitors, size_t initial_active, platform::PointerMetrics metrics);

  OverlayStep press(size_t window, platform::Point p, int button, uint64_t time_ms);
  OverlayStep motion(platform::Point p);
  OverlayStep release(platform::Point p, int button);
  OverlayStep key(platform::OverlayKey k);
  OverlayStep close() { return cancel(); }

  const std::optional<platform::Rect>& selection() const { return selection_; }
  size_t active() const { return active_; }
  const std::vector<platform::Rect>& monitors() const { return monitors_; }

 private:
  OverlayStep cancel();
  OverlayStep submit_active_monitor() const;
  std::optional<size_t> monitor_at(platform::Point p) const;
  void add_damage(OverlayStep& step, const platform::Rect& r) const;

  std::vector<platform::Rect> monitors_;
  size_t active_;
  platform::PointerMetrics metrics_;
  std::optional<platform::Rect> selection_;
  std::optional<platform::Point> anchor_;
  bool button_down_ = false;
  bool dragging_ = false;
  // The last left press, for double clicks.
  std::optional<std::pair<platform::Point, uint64_t>> last_press_;
};

// r grown by m on every side, saturating at the 32-bit range.
platform::Rect grow_rect(const platform::Rect& r, int32_t m);
// The intersection, or nullopt when it is empty.
std::optional<platform::Rect> intersect_rect(const platform::Rect& a, const platform::Rect& b);

}  // namespace velnor::screenshot
