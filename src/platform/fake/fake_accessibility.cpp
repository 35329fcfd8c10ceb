/*
 * Answers accessibility queries from lists filled in beforehand, by screen point or by process and
 * id. One mutex guards the lists and the hung flag, so a test can change them while another thread
 * reads. The time-out arguments are ignored: a hung tree answers with nothing at once.
 */
#include "platform/fake/fake_accessibility.h"

namespace velnor::platform {

namespace {

std::optional<std::string> optional_text(const velnor::json& value, const char* key) {
  if (!value.contains(key) || value[key].is_null()) return std::nullopt;
  return value[key].get<std::string>();
}

}  // namespace

void FakeAccessibility::add_region(Region region) {
  std::lock_guard lock(mutex_);
  // Lookup takes the first hit, so a list ordered topmost first must be added in reverse.
  regions_.insert(regions_.begin(), std::move(region));
}

void FakeAccessibility::clear() {
  std::lock_guard lock(mutex_);
  // Probed points, identified texts and the hung flag are kept.
  regions_.clear();
}

void FakeAccessibility::set_hung(bool hung) {
  std::lock_guard lock(mutex_);
  hung_ = hung;
}

std::vector<Point> FakeAccessibility::probed() const {
  std::lock_guard lock(mutex_);
  return probed_;
}

std::optional<AccessibleTextAtPoint> FakeAccessibility::text_at_point(Point point, int) {
  std::lock_guard lock(mutex_);
  // Recorded before the hung test, so unanswered probes are listed too.
  probed_.push_back(point);
  if (hung_) return std::nullopt;
  for (const auto& region : regions_) {
    if (region.bounds.contains(point)) return region.text;
  }
  return std::nullopt;
}

FakeAccessibility::Region FakeAccessibility::region_from_json(const velnor::json& value) {
  Region region;
  region.bounds = {value.value("x", 0), value.value("y", 0), value.value("width", 0), value.value("height", 0)};
  AccessibleTextAtPoint& text = region.text;
  text.pid = value.value("pid", 0u);
  text.roles = value.value("roles", std::vector<std::string>{"text"});
  text.selection = optional_text(value, "selection");
  text.word = optional_text(value, "word");
  text.line = optional_text(value, "line");
  // Needs the three texts read first: without an explicit "textSurface", having any of them makes
  // it true.
  text.text_surface = value.value("textSurface", text.selection || text.word || text.line);
  return region;
}

std::optional<std::string> FakeAccessibility::text_by_accessible_id(uint32_t pid, const std::string& id, int) {
  std::lock_guard lock(mutex_);
  if (hung_) return std::nullopt;
  for (const auto& [owner, name, text] : identified_) {
    // The first match decides, and an empty text there reads as no text.
    if (owner == pid && name == id) return text.empty() ? std::nullopt : std::optional<std::string>(text);
  }
  return std::nullopt;
}

void FakeAccessibility::add_identified_text(uint32_t pid, std::string id, std::string text) {
  std::lock_guard lock(mutex_);
  identified_.emplace_back(pid, std::move(id), std::move(text));
}

}  // namespace velnor::platform
