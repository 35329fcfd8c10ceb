// The display that bench/screen_capture.sh and bench/overlay_paint.sh start
// (two_monitor_xvfb.sh: 3840 x 1080 split into two monitors), opened for a
// benchmark: its screen, a client connection and its monitors.
#pragma once

#include <X11/Xlib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_screen.h"

namespace velnor::bench {

struct TwoMonitorDisplay {
  std::unique_ptr<platform::X11Screen> screen;
  Display* display = nullptr;
  std::vector<platform::Monitor> monitors;
  ~TwoMonitorDisplay() {
    if (display) XCloseDisplay(display);
  }
};

// The display of DISPLAY, or nothing (said on standard error) without one or
// with fewer than two monitors.
inline std::unique_ptr<TwoMonitorDisplay> open_two_monitor_display() {
  auto out = std::make_unique<TwoMonitorDisplay>();
  out->screen = platform::X11Screen::open();
  out->display = XOpenDisplay(nullptr);
  if (!out->screen || !out->display) {
    std::fprintf(stderr, "no display\n");
    return nullptr;
  }
  out->monitors = out->screen->monitors();
  if (out->monitors.size() < 2) {
    std::fprintf(stderr, "expected two monitors, found %zu\n", out->monitors.size());
    return nullptr;
  }
  return out;
}

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace velnor::bench
