// The double's notification area: records the icon it was asked to make and
// lets tests click it.
#pragma once

#include <mutex>
#include <optional>

#include "platform/platform.h"

namespace velnor::platform {

class FakeTray final : public Tray {
 public:
  Outcome<> create(const TrayIconSpec& spec, TrayEventListener listener) override;
  // The icon made so far, if any.
  std::optional<TrayIconSpec> icon() const;
  // Delivers an event as the real tray would; false when there is no icon.
  bool fire(const TrayEvent& event);
  // Makes the next create() fail with `message`.
  void fail_next_create(std::string message);

 private:
  mutable std::mutex mutex_;
  std::optional<TrayIconSpec> icon_;
  TrayEventListener listener_;
  std::optional<std::string> next_failure_;
};

}  // namespace velnor::platform
