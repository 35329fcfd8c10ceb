/*
 * Counts X errors per connection behind Xlib's single process-wide handler, which the first
 * registration installs and which then stays. The handler adds to the counts, the two take
 * functions return and reset them, and one mutex guards it all. Errors arrive asynchronously, so a
 * caller that needs those of its latest requests must XSync first.
 */
#include "platform/linux/x11_errors.h"

#include <map>
#include <mutex>

#include <X11/Xlib.h>

namespace velnor::platform {
namespace {

std::mutex g_mutex;
std::map<Display*, int> g_access_errors;  // the quiet connections
std::map<Display*, int> g_any_errors;
XErrorHandler g_previous = nullptr;
bool g_installed = false;

int quiet_handler(Display* display, XErrorEvent* error) {
  {
    std::lock_guard lock(g_mutex);
    auto it = g_access_errors.find(display);
    if (it != g_access_errors.end()) {
      if (error->error_code == BadAccess) ++it->second;
      ++g_any_errors[display];
      return 0;
    }
  }
  // Called with the lock released, so the earlier handler may use these functions itself.
  return g_previous ? g_previous(display, error) : 0;
}

}  // namespace

void register_quiet_display(Display* display) {
  std::lock_guard lock(g_mutex);
  g_access_errors[display] = 0;
  if (!g_installed) {
    g_previous = XSetErrorHandler(quiet_handler);
    g_installed = true;
  }
}

void unregister_quiet_display(Display* display) {
  std::lock_guard lock(g_mutex);
  g_access_errors.erase(display);
  g_any_errors.erase(display);
}

int take_access_errors(Display* display) {
  std::lock_guard lock(g_mutex);
  auto it = g_access_errors.find(display);
  if (it == g_access_errors.end()) return 0;
  const int count = it->second;
  it->second = 0;
  return count;
}

}  // namespace velnor::platform

namespace velnor::platform {

int take_errors(Display* display) {
  std::lock_guard lock(g_mutex);
  auto it = g_any_errors.find(display);
  if (it == g_any_errors.end()) return 0;
  const int count = it->second;
  it->second = 0;
  return count;
}

}  // namespace velnor::platform
