// The notification-area icon on a Linux desktop: a GtkStatusIcon when an
// XEmbed system tray runs (left and right clicks with their position),
// otherwise an AppIndicator (StatusNotifier), whose menu offers the two
// click actions, loaded at run time when the library is installed.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace velnor::platform {

class GtkTray final : public Tray {
 public:
  GtkTray();
  ~GtkTray() override;
  // Must run on the GTK thread.
  Outcome<> create(const TrayIconSpec& spec, TrayEventListener listener) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velnor::platform
