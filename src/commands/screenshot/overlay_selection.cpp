/*
 * Turns pointer and key input into steps that tell the overlay what to repaint or how to finish. A
 * left press sets the anchor, motion past the threshold turns it into a drag, and the release
 * submits the rectangle or drops it. Without a drag, the active monitor follows the pointer and
 * can be taken whole by a double click or Enter. Rectangles stay in desktop pixels and become
 * window coordinates only in the damage areas.
 */
#include "commands/screenshot/overlay_selection.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace velnor::screenshot {
namespace {

int32_t clamp32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Works for a drag in any direction: (300, 200) and (100, 250) give x 100, y 200, width 200,
// height 50. Differences are taken in 64 bits and then clamped.
platform::Rect span(platform::Point a, platform::Point b) {
  const int64_t dx = std::llabs(int64_t(a.x) - b.x), dy = std::llabs(int64_t(a.y) - b.y);
  return {std::min(a.x, b.x), std::min(a.y, b.y), clamp32(dx), clamp32(dy)};
}

}  // namespace

platform::Rect grow_rect(const platform::Rect& r, int32_t m) {
  // The edges are clamped first and the size is derived from them. For example, x 10 and width 20
  // grown by 8 give x 2, right edge 38 and width 36.
  const int32_t x = clamp32(int64_t(r.x) - m), y = clamp32(int64_t(r.y) - m);
  const int32_t right = clamp32(int64_t(r.x) + r.width + m), bottom = clamp32(int64_t(r.y) + r.height + m);
  return {x, y, clamp32(int64_t(right) - x), clamp32(int64_t(bottom) - y)};
}

std::optional<platform::Rect> intersect_rect(const platform::Rect& a, const platform::Rect& b) {
  const int64_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const int64_t right = std::min(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
  const int64_t bottom = std::min(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
  // Rectangles that only touch along an edge count as not intersecting.
  if (right <= left || bottom <= top) return std::nullopt;
  return platform::Rect{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

OverlaySelection::OverlaySelection(std::vector<platform::Rect> monitors, size_t initial_active,
                                   platform::PointerMetrics metrics)
    : monitors_(std::move(monitors)), active_(initial_active), metrics_(metrics) {}

// The first match wins if monitors overlap; a point in a gap between monitors gives nullopt.
std::optional<size_t> OverlaySelection::monitor_at(platform::Point p) const {
  for (size_t i = 0; i < monitors_.size(); ++i) {
    if (monitors_[i].contains(p)) return i;
  }
  return std::nullopt;
}

OverlayStep OverlaySelection::cancel() {
  OverlayStep step;
  step.cancelled = true;
  return step;
}

OverlayStep OverlaySelection::submit_active_monitor() const {
  OverlayStep step;
  // With an index out of range the step stays empty, so the overlay keeps running.
  if (active_ < monitors_.size()) step.selected = monitors_[active_];
  return step;
}

void OverlaySelection::add_damage(OverlayStep& step, const platform::Rect& r) const {
  // One rectangle can damage several windows, so each monitor gets its own part, moved to that
  // window's origin.
  for (size_t i = 0; i < monitors_.size(); ++i) {
    if (auto part = intersect_rect(r, monitors_[i])) {
      step.areas.emplace_back(i, platform::Rect{part->x - monitors_[i].x, part->y - monitors_[i].y, part->width,
                                                part->height});
    }
  }
}

OverlayStep OverlaySelection::press(size_t window, platform::Point p, int button, uint64_t time_ms) {
  if (button == 3) return cancel();
  if (button != 1) return {};
  // The tolerance is halved because it applies to either side: a width of 5 allows 2 pixels left
  // or right.
  const bool double_click = last_press_ && time_ms - last_press_->second <= metrics_.double_click_ms &&
                            std::abs(p.x - last_press_->first.x) <= metrics_.double_click_width / 2 &&
                            std::abs(p.y - last_press_->first.y) <= metrics_.double_click_height / 2;
  last_press_ = std::make_pair(p, time_ms);
  if (window < monitors_.size()) active_ = window;
  if (double_click && !dragging_) {
    // Forgetting the press keeps a third click from pairing with the second.
    last_press_.reset();
    return submit_active_monitor();
  }
  button_down_ = true;
  dragging_ = false;
  anchor_ = p;
  OverlayStep step;
  step.repaint_all = true;
  return step;
}

OverlayStep OverlaySelection::motion(platform::Point p) {
  OverlayStep step;
  if (!button_down_) {
    auto over = monitor_at(p);
    if (over && *over != active_) {
      active_ = *over;
      step.repaint_all = true;
    }
    return step;
  }
  if (!anchor_) return step;
  const platform::Rect next = span(*anchor_, p);
  // The threshold only matters for starting. Once dragging, the rectangle follows the pointer even
  // when it shrinks below 3 pixels.
  if (!(next.width > kDragThreshold || next.height > kDragThreshold || dragging_)) return step;
  const std::optional<platform::Rect> previous = selection_;
  selection_ = next;
  dragging_ = true;
  // The first drag step replaces the framed or dimmed look on every monitor. Later steps need only
  // the old area, to erase its frame, and the new one.
  if (!previous) {
    step.repaint_all = true;
  } else {
    add_damage(step, grow_rect(*previous, kDamageMargin));
    add_damage(step, grow_rect(next, kDamageMargin));
  }
  return step;
}

OverlayStep OverlaySelection::release(platform::Point p, int button) {
  OverlayStep step;
  if (button != 1 || !button_down_) return step;
  button_down_ = false;
  if (dragging_ && anchor_) {
    // The final rectangle comes from the release point, not from the last motion.
    const platform::Rect r = span(*anchor_, p);
    anchor_.reset();
    dragging_ = false;
    if (r.width > kDragThreshold && r.height > kDragThreshold) {
      step.selected = r;
      return step;
    }
    // Too thin to submit, such as 40 x 2: the selection is dropped and the overlay stays open for
    // another try.
    selection_.reset();
    step.repaint_all = true;
    return step;
  }
  anchor_.reset();
  dragging_ = false;
  return step;
}

OverlayStep OverlaySelection::key(platform::OverlayKey k) {
  if (k == platform::OverlayKey::Escape || k == platform::OverlayKey::Close) return cancel();
  if (k == platform::OverlayKey::Enter) return submit_active_monitor();
  return {};
}

}  // namespace velnor::screenshot
