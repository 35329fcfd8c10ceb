// The text under a screen point through the accessibility bus (AT-SPI): the
// application whose window lies under the point, the deepest object there
// (Component.GetAccessibleAtPoint, one level at a time), and the Text
// interface of that object or of one of its two nearest ancestors: its first
// selection, and the word and the line at the point's offset.
//
// The AT-SPI protocol is spoken over a private D-Bus connection of our own
// rather than through libatspi: GTK's accessibility bridge in this very
// process shares libatspi's connection and main context, which a client here
// would take over. Calls are synchronous and thread-safe; each read stops at
// its caller's time-out.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <mutex>

#include "platform/platform.h"

namespace velnor::platform {

class AtspiAccessibility final : public Accessibility {
 public:
  // `pid_at_point` tells the process of the top-level window under a point
  // (0 when unknown: every application is looked at).
  explicit AtspiAccessibility(std::function<uint32_t(Point)> pid_at_point);
  ~AtspiAccessibility() override;
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  std::optional<AccessibleTextAtPoint> text_at_point(Point point, int timeout_ms) override;
  std::optional<std::string> text_by_accessible_id(uint32_t pid, const std::string& id, int timeout_ms) override;

 private:
  // The connection to the accessibility bus, opened on first use and again
  // after it closed; nullptr when there is no such bus. A new reference.
  GDBusConnection* connection(int timeout_ms);

  std::function<uint32_t(Point)> pid_at_point_;
  std::mutex mutex_;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace velnor::platform
