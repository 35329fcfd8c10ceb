/*
 * Writes panic text to standard error and ends the process with status 101; one atomic flag
 * decides whether a fatal message gets the "panicked" prefix.
 */
#include "panic_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velnor::panic {
namespace {
std::atomic<bool> g_installed{false};
}

void install_hook() { g_installed.store(true); }

bool hook_installed() { return g_installed.load(); }

void report(std::string_view message, std::string_view location) {
  std::string line = "panicked";
  if (!location.empty()) line += " at " + std::string(location);
  line += ":\n" + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void fatal(std::string_view message) {
  if (hook_installed()) {
    report(message);
  } else {
    std::string line = std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  std::fflush(stderr);
  // _Exit skips atexit handlers and static destructors and need not flush streams, hence the
  // fflush before it.
  std::_Exit(101);
}

}  // namespace velnor::panic
