// The double's notification area: records the icons it was asked to make,
// their updates and removals, and lets tests click them and choose menu items.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace velnor::platform {

class FakeTray final : public Tray {
 public:
  Outcome<> create(const TrayIconSpec& spec, TrayEventListener listener) override;
  Outcome<> update(const TrayIconSpec& spec) override;
  Outcome<> remove(const std::string& id) override;
  // The first icon made and still there, if any.
  std::optional<TrayIconSpec> icon() const;
  // The icon `id` as last created or updated.
  std::optional<TrayIconSpec> icon(const std::string& id) const;
  // Ids of the icons there now, in creation order.
  std::vector<std::string> ids() const;
  // Delivers an event as the real tray would; false when there is no icon.
  bool fire(const TrayEvent& event);
  bool fire(const std::string& id, const TrayEvent& event);
  // The user chooses the menu item `key` of icon `id`; false without such a menu.
  bool choose_menu_item(const std::string& id, uint64_t key);
  // Makes the next create() fail with `message`.
  void fail_next_create(std::string message);

 private:
  struct Entry {
    TrayIconSpec spec;
    TrayEventListener listener;
    uint64_t order = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> icons_;
  uint64_t next_order_ = 0;
  std::optional<std::string> next_failure_;
};

}  // namespace velnor::platform
