/*
 * Keeps tray icons in a map by id and plays the user's part by calling the stored callbacks. A
 * creation counter supplies the order that the id-sorted map loses, and the overloads without an
 * id use the oldest remaining icon. Callbacks are copied under the mutex and called after its
 * release, so they may call back into the tray.
 */
#include "platform/fake/fake_tray.h"

#include <algorithm>

namespace velnor::platform {

Outcome<> FakeTray::create(const TrayIconSpec& spec, TrayEventListener listener) {
  std::lock_guard lock(mutex_);
  // Looked at before the duplicate check, so a planned failure is used up even when the id is
  // taken.
  if (next_failure_) {
    std::string message = std::move(*next_failure_);
    next_failure_.reset();
    return fail(message);
  }
  if (icons_.count(spec.id)) return fail("tray icon already exists: " + spec.id);
  // The counter never goes back, so an icon removed and made again sorts last.
  icons_[spec.id] = Entry{spec, std::move(listener), next_order_++};
  return ok_status();
}

Outcome<> FakeTray::update(const TrayIconSpec& spec) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(spec.id);
  if (it == icons_.end()) return fail("no tray icon " + spec.id);
  it->second.spec = spec;
  return ok_status();
}

Outcome<> FakeTray::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!icons_.erase(id)) return fail("no tray icon " + id);
  return ok_status();
}

std::vector<std::string> FakeTray::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<uint64_t, std::string>> ordered;
  for (const auto& [id, entry] : icons_) ordered.emplace_back(entry.order, id);
  std::sort(ordered.begin(), ordered.end());
  std::vector<std::string> ids;
  for (auto& [order, id] : ordered) ids.push_back(id);
  return ids;
}

std::optional<TrayIconSpec> FakeTray::icon() const {
  // ids() locks the non-recursive mutex itself, so it must not be held here.
  auto all = ids();
  if (all.empty()) return std::nullopt;
  return icon(all.front());
}

std::optional<TrayIconSpec> FakeTray::icon(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return std::nullopt;
  return it->second.spec;
}

bool FakeTray::fire(const TrayEvent& event) {
  auto all = ids();
  return !all.empty() && fire(all.front(), event);
}

bool FakeTray::fire(const std::string& id, const TrayEvent& event) {
  TrayEventListener listener;
  {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return false;
    listener = it->second.listener;
  }
  // An icon without a listener still counts as reached and gives true.
  if (listener) listener(event);
  return true;
}

bool FakeTray::choose_menu_item(const std::string& id, uint64_t key) {
  MenuActivation activation;
  {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end() || !it->second.spec.menu || !it->second.spec.on_menu) return false;
    activation = it->second.spec.on_menu;
  }
  activation(key);
  return true;
}

void FakeTray::fail_next_create(std::string message) {
  std::lock_guard lock(mutex_);
  next_failure_ = std::move(message);
}

}  // namespace velnor::platform
