// Reads what the X server and the window manager say of a window, on an XCB
// connection of its own (errors come back as values, and no toolkit lock is
// taken, so any thread may read while the UI thread is busy).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"

typedef struct xcb_connection_t xcb_connection_t;

namespace velnor::platform {

struct X11WindowFacts {
  bool viewable = false;
  bool override_redirect = false;
  uint8_t depth = 0;
  std::optional<Rect> frame;  // outer frame in root coordinates (_NET_FRAME_EXTENTS included)
  bool hidden = false;        // _NET_WM_STATE_HIDDEN
  bool iconic = false;        // WM_STATE Iconic
  bool maximized_vert = false;
  bool maximized_horz = false;
  bool above = false;
  bool skip_taskbar = false;
  bool utility = false;       // a window type other than normal or dialog
  bool accepts_input = true;  // WM_HINTS input hint (absent: true)
  std::optional<uint32_t> pid;  // _NET_WM_PID
  std::string name;             // WM_NAME
  std::string window_class;     // WM_CLASS, class part
};

class X11WindowReader {
 public:
  // Opens its own connection; nullptr when there is no display.
  static std::unique_ptr<X11WindowReader> open(const char* display_name = nullptr);
  ~X11WindowReader();
  // nullopt when the window does not exist.
  std::optional<X11WindowFacts> read(uint64_t window);

 private:
  struct Atoms;
  X11WindowReader(xcb_connection_t* connection, uint32_t root, std::unique_ptr<Atoms> atoms);
  xcb_connection_t* connection_;
  uint32_t root_;
  std::unique_ptr<Atoms> atoms_;
  std::mutex mutex_;
};

}  // namespace velnor::platform
