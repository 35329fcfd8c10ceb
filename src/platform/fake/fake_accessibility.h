// The accessibility tree of the platform double: rectangles of the screen
// that expose text (a text view, a password entry, a list), the topmost
// first. A point outside all of them has no accessible object; a tree that
// does not answer stands for a program whose accessibility hangs.
#pragma once

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "support/json.h"

namespace velnor::platform {

class FakeAccessibility final : public Accessibility {
 public:
  struct Region {
    Rect bounds;
    AccessibleTextAtPoint text;
  };
  // Puts a region on top of the others.
  void add_region(Region region);
  void clear();
  // true: every read gives up as after its time-out.
  void set_hung(bool hung);
  // Every point asked about, oldest first.
  std::vector<Point> probed() const;

  std::optional<AccessibleTextAtPoint> text_at_point(Point point, int timeout_ms) override;
  std::optional<std::string> text_by_accessible_id(uint32_t pid, const std::string& id, int timeout_ms) override;
  // A scenario's "accessibleIds": [{"pid","id","text"}].
  void add_identified_text(uint32_t pid, std::string id, std::string text);

  // A scenario's "accessibleTexts": [{"x","y","width","height","pid","roles":[...],
  // "textSurface","selection","word","line"}], the topmost first.
  static Region region_from_json(const velnor::json& value);

 private:
  mutable std::mutex mutex_;
  std::vector<Region> regions_;  // the topmost first
  bool hung_ = false;
  std::vector<Point> probed_;
  std::vector<std::tuple<uint32_t, std::string, std::string>> identified_;
};

}  // namespace velnor::platform
