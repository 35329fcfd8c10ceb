#include "platform/linux/x11_errors.h"

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <mutex>

namespace velnor::platform {
namespace {

std::array<std::atomic<Display*>, 8> tolerated{};
std::atomic<XErrorHandler> previous{nullptr};
std::once_flag installed;

int on_error(Display* display, XErrorEvent* event) {
  for (auto& slot : tolerated) {
    if (slot.load() == display) return 0;
  }
  XErrorHandler next = previous.load();
  return next ? next(display, event) : 0;
}

}  // namespace

void tolerate_x_errors(Display* display) {
  std::call_once(installed, [] { previous = XSetErrorHandler(on_error); });
  for (auto& slot : tolerated) {
    Display* empty = nullptr;
    if (slot.compare_exchange_strong(empty, display)) return;
  }
}

void forget_x_errors(Display* display) {
  for (auto& slot : tolerated) {
    Display* mine = display;
    if (slot.compare_exchange_strong(mine, nullptr)) return;
  }
}

}  // namespace velnor::platform
