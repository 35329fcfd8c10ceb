// System facts on Linux: the foreground window from the window manager's
// _NET_ACTIVE_WINDOW (its process from _NET_WM_PID and /proc), read on a
// Display connection of its own. There is no Windows version to report.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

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
  // The client window (the one with WM_STATE) of the top-level window under the point.
  TopLevelWindow window_at_point(Point p) const override;
  // _NET_ACTIVE_WINDOW, else the input focus's client window.
  TopLevelWindow active_window() const override;
  TopLevelWindow top_level_of(uint64_t native_handle) const override;
  std::optional<std::string> process_name(uint32_t pid) const override;
  bool window_visible(uint64_t native_handle) const override;
  // The viewable children of the root window, in the order XQueryTree gives them.
  std::vector<StackedWindow> stacking_order() const override;
  // The child of the root window that holds the window.
  uint64_t stacked_window_of(uint64_t native_handle) const override;
  std::optional<WindowFacts> window_facts(uint64_t window) const override;
  std::string window_title(uint64_t window) const override;

 private:
  // The client found in a window manager's frame, with the windows between
  // them (the client's parent first, the frame last).
  struct FrameClient {
    unsigned long client = 0;
    std::vector<unsigned long> ancestors;
    uint32_t pid = 0;
  };
  explicit X11System(Display* display) : display_(display) {}
  // The process of a window: _NET_WM_PID, else the X-Resource client pid (0: unknown).
  uint32_t window_pid_locked(unsigned long window) const;
  TopLevelWindow client_of_locked(unsigned long window) const;
  // The client window in a top-level frame (the frame itself when none has WM_STATE).
  TopLevelWindow client_in_frame_locked(unsigned long frame) const;
  std::optional<TopLevelWindow> cached_client_locked(unsigned long frame) const;
  Display* display_;
  mutable std::mutex mutex_;
  // Frame -> client: the frame's breadth-first walk costs dozens of round
  // trips; a hit costs one property read and one tree query per level.
  mutable std::unordered_map<unsigned long, FrameClient> frame_clients_;
};

// The executable of a process (the target of /proc/PID/exe); empty when it
// cannot be read (the process is gone or belongs to another user).
std::string process_executable(uint32_t pid);

// The _NET_WM_PID of an X11 window; nullopt when it has none.
std::optional<uint32_t> x11_net_wm_pid(Display* display, unsigned long window);

}  // namespace velnor::platform
