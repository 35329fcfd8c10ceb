#include "platform/linux/x11_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace velnor::platform {
namespace {

TEST(X11System, ReportsNoWindowsVersionAndReadsProcessExecutables) {
  EXPECT_EQ(process_executable(static_cast<uint32_t>(getpid())), std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(process_executable(0), "");
  auto system = X11System::open();
  if (!system) GTEST_SKIP() << "no display";
  EXPECT_FALSE(system->os_version().known);
  (void)system->foreground();  // no window manager may mean no active window; it must not fail
}

}  // namespace
}  // namespace velnor::platform
