// The preflight record and the scan for foreign shared objects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/launch_diagnostics.h"
#include "test_env.h"

namespace velnor::diagnostics {
namespace {

TEST(LaunchDiagnosticsTest, RecordCountsArgumentsAndSummarisesLinks) {
  // With the time, pid, parent and executable given as plain values, the whole line can be
  // compared exactly. The argument count includes the program name, so one option gives args=2.
  PreflightFacts facts{1700000000123, 42, "7:bash", "/opt/velnor/velnor"};
  EXPECT_EQ(format_preflight_record(facts, {"/opt/velnor/velnor", "--autostart"}),
            "[epoch_ms=1700000000123] pid=42 parent=7:bash exe=/opt/velnor/velnor from_autostart=true args=2 "
            "deep_link_urls=0 matched=none\n");
  // The first link has a state parameter with nothing in it, which prints as a length and hash;
  // the second has none, which prints as "-". Links are numbered from 1 and joined with " | ".
  std::string two = format_preflight_record(facts, {"velnor", "velnor://auth/callback?code=c&state=", "velnor://x"});
  EXPECT_NE(two.find(" from_autostart=false args=3 deep_link_urls=2 matched=#1:host=auth path=/callback "
                     "state=0:811c9dc5 code_present=true error=- | #2:host=x path= state=-"),
            std::string::npos)
      << two;
  // The value of the code must not get into the log; code_present=true is the only trace of it.
  EXPECT_EQ(two.find("code=c"), std::string::npos);
}

TEST(LaunchDiagnosticsTest, AppendsOneLinePerLaunch) {
  testing::TempProfile profile;
  write_deeplink_preflight_log({"velnor"});
  write_deeplink_preflight_log({"velnor", "velnor://auth/callback"});
  std::ifstream in(profile.root() / "logs" / "deeplink-preflight.log");
  std::string first, second, third;
  std::getline(in, first);
  std::getline(in, second);
  // A failed third read proves that the second call appended exactly one line and did not
  // overwrite the first.
  EXPECT_FALSE(std::getline(in, third));
  EXPECT_NE(first.find(" pid=" + std::to_string(getpid()) + " parent=" + std::to_string(getppid()) + ":"),
            std::string::npos)
      << first;
  EXPECT_NE(second.find("args=2 deep_link_urls=1 matched=#1:host=auth"), std::string::npos) << second;
}

TEST(LaunchDiagnosticsTest, NoRecordWithoutAProfile) {
  // Run from an empty folder: a storage root that fell back to a relative
  // path would put the record here.
  testing::TempProfile scratch;
  // The working directory belongs to the whole process, so it is put back before the checks and
  // before the scratch folder goes out of scope.
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(scratch.dir());
  {
    // The overrides live only in this inner block, so the three variables are without a value just
    // for the call under test.
    testing::ScopedEnv a("LOCALAPPDATA", std::nullopt), b("XDG_DATA_HOME", std::nullopt), c("HOME", std::nullopt);
    write_deeplink_preflight_log({"velnor"});
  }
  std::filesystem::current_path(old_cwd);
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.dir())) {
    written.push_back(entry.path().string());
  }
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty vector.
  EXPECT_TRUE(written.empty()) << written.front();
}

TEST(LaunchDiagnosticsTest, PathIsUnderNeedsAWholeFolder) {
  EXPECT_TRUE(path_is_under("/usr/lib/libx.so", "/usr"));
  EXPECT_TRUE(path_is_under("/usr/lib/libx.so", "/usr/"));
  // "/usr" is a textual prefix of "/usr2/lib/libx.so", but the match has to end at a folder
  // boundary. An empty folder name contains nothing.
  EXPECT_FALSE(path_is_under("/usr2/lib/libx.so", "/usr"));
  EXPECT_FALSE(path_is_under("/usr/lib/libx.so", ""));
}

TEST(LaunchDiagnosticsTest, ScanReportsOnlyForeignSharedObjects) {
  const char* maps =
      "55d0-55d1 r--p 00000000 08:01 1 /opt/velnor/velnor\n"
      "7f00-7f01 r-xp 00000000 08:01 2 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
      "7f01-7f02 r--p 00001000 08:01 2 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
      "7f02-7f03 r-xp 00000000 08:01 3 /opt/velnor/libvelnor_extra.so\n"
      "7f03-7f04 r-xp 00000000 08:01 4 /home/u/.local/lib/libinject.so (deleted)\n"
      "7f04-7f05 r-xp 00000000 08:01 5 /opt/vendor/overlay/libhook.so.2\n"
      "7f05-7f06 rw-p 00000000 00:00 0 [heap]\n"
      "7f06-7f07 r--p 00000000 08:01 6 /usr/lib/locale/locale-archive\n";
  // Four distinct libraries count: libc once despite its two mappings, libvelnor_extra, libinject
  // and libhook.so.2. The executable, [heap] and the locale archive are not shared objects. Those
  // under /usr or the given application folder are not foreign, and the " (deleted)" mark is cut
  // from the reported path.
  auto scan = scan_module_maps(maps, std::string("/opt/velnor"));
  EXPECT_EQ(scan.total, 4u);
  EXPECT_EQ(scan.foreign,
            (std::vector<std::string>{"/home/u/.local/lib/libinject.so", "/opt/vendor/overlay/libhook.so.2"}));
  // Without an application folder libvelnor_extra.so counts as foreign too, which makes three.
  EXPECT_EQ(scan_module_maps(maps, std::nullopt).foreign.size(), 3u);
}

}  // namespace
}  // namespace velnor::diagnostics
