#include "platform/fake/fake_tray.h"

namespace velnor::platform {

Outcome<> FakeTray::create(const TrayIconSpec& spec, TrayEventListener listener) {
  std::lock_guard lock(mutex_);
  if (next_failure_) {
    std::string message = std::move(*next_failure_);
    next_failure_.reset();
    return fail(message);
  }
  if (icon_) return fail("tray icon already exists: " + spec.id);
  icon_ = spec;
  listener_ = std::move(listener);
  return ok_status();
}

std::optional<TrayIconSpec> FakeTray::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

bool FakeTray::fire(const TrayEvent& event) {
  TrayEventListener listener;
  {
    std::lock_guard lock(mutex_);
    if (!icon_) return false;
    listener = listener_;
  }
  listener(event);
  return true;
}

void FakeTray::fail_next_create(std::string message) {
  std::lock_guard lock(mutex_);
  next_failure_ = std::move(message);
}

}  // namespace velnor::platform
