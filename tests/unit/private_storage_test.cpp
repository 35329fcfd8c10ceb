// The storage folder is private to the user, and temporary files of ended
// processes do not pile up beside the store files.
#include "paths/private_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/settings_store.h"
#include "test_env.h"
#include "test_files.h"

namespace velnor::storage {
namespace {

// lstat looks at a link itself and not at its target. The mask drops the file type and keeps the
// permission bits together with the set-id and sticky bits, so a stray one of those would fail the
// comparison too.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PrivateStorage, NewFoldersAndStoreFilesAreTheUsersAlone) {
  testing::TempProfile profile;
  auto path = client_store_file_path("settings.json");
  ASSERT_TRUE(path.ok()) << path.error();
  // The mode has to hold for the finished file under its final name, which is the one checked
  // below.
  ASSERT_TRUE(store::write_file_atomically(*path, "{}").ok());
  EXPECT_EQ(mode_of(profile.root()), 0700u);
  EXPECT_EQ(mode_of(profile.root() / "config"), 0700u);
  EXPECT_EQ(mode_of(*path), 0600u);
  auto webview = webview_data_dir("main");
  ASSERT_TRUE(webview.ok());
  // The parent folder is checked as well as the window's own, since both have to be closed to
  // other users.
  EXPECT_EQ(mode_of(profile.root() / "webview"), 0700u);
  EXPECT_EQ(mode_of(*webview), 0700u);
}

TEST(PrivateStorage, TightensWhatOlderVersionsLeftOpen) {
  testing::TempProfile profile;
  auto dirs = app_dirs();
  ASSERT_TRUE(dirs.ok());
  for (const auto* dir : {&dirs->config, &dirs->data, &dirs->logs, &dirs->webview}) fs::create_directories(*dir);
  fs::create_directories(dirs->webview / "main");
  // A nested folder with a file in it shows that the walk goes below the first level.
  fs::create_directories(dirs->data / "nested");
  testing::write_file(dirs->config / "settings.json", "{}");
  testing::write_file(dirs->data / "nested" / "velnor.db", "");
  testing::write_file(dirs->logs / "velnor.log", "");
  testing::write_file(profile.dir() / "outside.txt", "");
  // A link inside the storage that leads out of it; a chmod through it would change a file
  // elsewhere.
  fs::create_symlink(profile.dir() / "outside.txt", dirs->config / "link.json");
  // The open modes are set by hand, because what create_directories leaves behind depends on the
  // umask.
  for (const auto& p : {dirs->root, dirs->config, dirs->data, dirs->data / "nested", dirs->logs, dirs->webview,
                        dirs->webview / "main"}) {
    ::chmod(p.c_str(), 0755);
  }
  for (const auto& p : {dirs->config / "settings.json", dirs->data / "nested" / "velnor.db", dirs->logs / "velnor.log",
                        profile.dir() / "outside.txt"}) {
    ::chmod(p.c_str(), 0644);
  }

  // Seven folders and three files. The link and its target don't count.
  EXPECT_EQ(tighten_storage_modes(*dirs), 10u);
  for (const auto& p : {dirs->root, dirs->config, dirs->data, dirs->data / "nested", dirs->logs, dirs->webview,
                        dirs->webview / "main"}) {
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
  for (const auto& p : {dirs->config / "settings.json", dirs->data / "nested" / "velnor.db", dirs->logs / "velnor.log"}) {
    EXPECT_EQ(mode_of(p), 0600u) << p;
  }
  EXPECT_EQ(mode_of(profile.dir() / "outside.txt"), 0644u);  // a link's target is not ours to change
  // Only modes that really change are counted, so a second run finds nothing to do.
  EXPECT_EQ(tighten_storage_modes(*dirs), 0u);
}

TEST(PrivateStorage, RemovesTemporaryFilesOfEndedProcessesOnly) {
  testing::TempProfile profile;
  const fs::path dir = profile.dir();
  const pid_t live = 4242;  // 4343 has ended
  // The pattern is a dot, the store file's name, ".tmp-", the process id, a dash and a number.
  const std::vector<std::string> stale = {".settings.json.tmp-4343-0", ".window-state.json.tmp-4343-12"};
  // Each name misses one condition: the process still runs, it is the store file itself, the id is
  // no number, the last number is missing, it is a set-aside corrupt file, or no file name comes
  // before ".tmp-".
  const std::vector<std::string> kept = {".settings.json.tmp-4242-3", "settings.json", ".settings.json.tmp-x-1",
                                         ".settings.json.tmp-4343-", "settings.json.corrupt-5", ".tmp-4343-1"};
  for (const auto& name : stale) testing::write_file(dir / name, "{");
  for (const auto& name : kept) testing::write_file(dir / name, "{");
  // The name fits and the process has ended, but it is a folder, and those are left alone.
  fs::create_directories(dir / ".folder.tmp-4343-1");

  // The check for a running process is passed in, so the result doesn't depend on which ids exist
  // on the machine. The real check is tried at the end on this process, which is certain to be
  // running.
  auto alive = [&](pid_t pid) { return pid == live; };
  EXPECT_EQ(remove_stale_temp_files(dir, alive), stale.size());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / ".folder.tmp-4343-1"));

  EXPECT_TRUE(process_alive(::getpid()));
}

}  // namespace
}  // namespace velnor::storage
