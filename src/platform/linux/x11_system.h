// System facts on Linux: the foreground window from the window manager's
// _NET_ACTIVE_WINDOW (its process from _NET_WM_PID and /proc), read on a
// Display connection of its own. There is no Windows version to report.
#pragma once

#include <memory>
#include <mutex>

#include "platform/platform.h"

typedef struct _XDisplay Display;

namespace velnor::platform {

class X11System final : public System {
 public:
  // Opens its own connection to the display; nullptr when there is none.
  static std::unique_ptr<X11System> open(const char* display_name = nullptr);
  ~X11System() override;
  std::optional<ForegroundProcess> foreground() const override;
  OsVersion os_version() const override { return {}; }
  std::optional<WindowFacts> window_facts(uint64_t window) const override;

 private:
  explicit X11System(Display* display) : display_(display) {}
  Display* display_;
  mutable std::mutex mutex_;
};

// The executable of a process (the target of /proc/PID/exe); empty when it
// cannot be read (the process is gone or belongs to another user).
std::string process_executable(uint32_t pid);

// The _NET_WM_PID of an X11 window; nullopt when it has none.
std::optional<uint32_t> x11_net_wm_pid(Display* display, unsigned long window);

}  // namespace velnor::platform
