// The notification-area icons on a Linux desktop, by id: a GtkStatusIcon when an
// XEmbed system tray runs (left and right clicks with their position),
// otherwise an AppIndicator (StatusNotifier), whose menu offers the two
// click actions unless the icon has a menu of its own, loaded at run time
// when the library is installed. An icon with a menu opens it on a right click.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace velnor::platform {

class GtkTray final : public Tray {
 public:
  GtkTray();
  ~GtkTray() override;
  // Every call must run on the GTK thread.
  Outcome<> create(const TrayIconSpec& spec, TrayEventListener listener) override;
  Outcome<> update(const TrayIconSpec& spec) override;
  Outcome<> remove(const std::string& id) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velnor::platform
