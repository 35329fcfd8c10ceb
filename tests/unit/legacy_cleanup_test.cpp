// Removal of an earlier identity's folders and install files.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/legacy_cleanup.h"
#include "test_env.h"

namespace velnor::legacy {
namespace {

namespace fs = std::filesystem;

// Member order matters: `roaming` and `running` are built from `profile`, and `appdata` from
// `roaming`. Destruction runs the other way, so the APPDATA override ends before the profile goes
// away.
struct LegacyFixture {
  testing::TempProfile profile;  // LOCALAPPDATA
  fs::path roaming = profile.dir() / "roaming";
  testing::ScopedEnv appdata{"APPDATA", roaming.string()};
  // Just a path handed to the cleanup; the fixture creates no file there.
  fs::path running = profile.dir() / "bin" / "velnor";
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
};

TEST(LegacyCleanupTest, NothingPresentGivesAnEmptyReport) {
  LegacyFixture f;
  // Folders and files that do not exist count neither as deleted nor as failed.
  auto report = cleanup_legacy_identity("com.velnor", f.running);
  EXPECT_TRUE(report.deleted.empty());
  EXPECT_TRUE(report.failed.empty());
}

TEST(LegacyCleanupTest, RemovesRootsAndInstallFilesButNotLinkTargets) {
  LegacyFixture f;
  f.touch(f.roaming / "com.velnor" / "a" / "b.json");
  fs::path outside = f.profile.dir() / "outside";
  f.touch(outside / "keep.txt");
  fs::create_directories(f.profile.dir() / "com.velnor");
  // A link inside a folder that is to be removed: the deletion must take away the link itself and
  // not follow it, or keep.txt outside would be lost.
  fs::create_directory_symlink(outside, f.profile.dir() / "com.velnor" / "link");
  f.touch(f.profile.root() / "velnor.exe");
  // A directory under the name of an install file, to show that the cleanup refuses to remove it.
  fs::create_directories(f.profile.root() / "uninstall.exe");

  auto report = cleanup_legacy_identity("com.velnor", f.running);
  // The comparison fixes the order too: the roaming root, the local root, then the install files.
  // The entry that fails does not keep the others from being removed.
  EXPECT_EQ(report.deleted, (std::vector<std::string>{(f.roaming / "com.velnor").string(),
                                                      (f.profile.dir() / "com.velnor").string(),
                                                      (f.profile.root() / "velnor.exe").string()}));
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.failed[0].second, "expected a legacy install file, found a directory");
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::is_directory(f.profile.root() / "uninstall.exe"));
}

TEST(LegacyCleanupTest, RootThatIsALinkIsRemovedAsALink) {
  LegacyFixture f;
  fs::path target = f.profile.dir() / "real";
  f.touch(target / "keep.txt");
  // The link needs an existing parent folder, and touch() has only created the one for `target`.
  fs::create_directories(f.roaming);
  fs::create_directory_symlink(target, f.roaming / "com.velnor");
  auto report = cleanup_legacy_identity("com.velnor", f.running);
  EXPECT_EQ(report.deleted, (std::vector<std::string>{(f.roaming / "com.velnor").string()}));
  EXPECT_TRUE(fs::exists(target / "keep.txt"));
}

TEST(LegacyCleanupTest, TheRunningInstallationIsLeftAlone) {
  LegacyFixture f;
  f.touch(f.profile.root() / "velnor.exe");
  f.touch(f.profile.root() / "uninstall.exe");
  // The running program now sits in the very folder that holds the install files. Both files are
  // skipped, uninstall.exe as well, and neither shows up in the report.
  auto report = cleanup_legacy_identity("com.velnor", f.profile.root() / "velnor.exe");
  EXPECT_TRUE(report.deleted.empty());
  EXPECT_TRUE(report.failed.empty());
  EXPECT_TRUE(fs::exists(f.profile.root() / "uninstall.exe"));
}

TEST(LegacyCleanupTest, BadIdentifierTouchesNothing) {
  LegacyFixture f;
  // An empty name, a leading space and a path separator are each refused with a single failure
  // that carries the identifier as given.
  for (const char* id : {"", " com.velnor", "a/b"}) {
    auto report = cleanup_legacy_identity(id, f.running);
    ASSERT_EQ(report.failed.size(), 1u) << id;
    EXPECT_EQ(report.failed[0].first, id);
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and leaves its ending open.
    EXPECT_EQ(report.failed[0].second.rfind("app identifier ", 0), 0u);
  }
}

}  // namespace
}  // namespace velnor::legacy
