// The private temporary folder and the deletion rule of delete_temp_file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/temp_files.h"
#include "test_env.h"

namespace velnor::temp {
namespace {

// A private TMPDIR per test, so the folder and its links are the test's own.
class TempFilesTest : public ::testing::Test {
 protected:
  // The members are built in declaration order, so base_ exists before env_ puts its path in
  // TMPDIR. The order reverses on the way out: the destructor body removes the folder first, and
  // env_ then restores the old TMPDIR.
  TempFilesTest() : base_(make_base()), env_("TMPDIR", base_.string()) {}
  ~TempFilesTest() override {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec, so no filesystem error is
    // thrown out of the destructor.
    fs::remove_all(base_, ec);
  }
  static fs::path make_base() {
    // This runs before TMPDIR is changed, so the new folder lands in the usual temporary
    // directory. mkdtemp overwrites the X characters in place, which is why it gets a writable
    // string.
    std::string templ = (fs::temp_directory_path() / "velnor-tmp-test-XXXXXX").string();
    return mkdtemp(templ.data());
  }
  fs::path touch(const fs::path& p) {
    std::ofstream(p.string()) << "x";
    return p;
  }
  fs::path base_;
  testing::ScopedEnv env_;
};

TEST_F(TempFilesTest, FolderAndFilesAreClosedToOthers) {
  auto file = create_temp_file("ocr-", ".png");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->parent_path(), run_temp_dir());
  EXPECT_EQ(run_temp_dir().parent_path(), base_ / ("velnor-" + std::to_string(getuid())));
  EXPECT_EQ(file->extension(), ".png");
  struct stat st {};
  ASSERT_EQ(stat(file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& dir : {file->parent_path(), file->parent_path().parent_path()}) {
    // lstat reports the entry itself, so a link standing in for a folder would not pass with its
    // target's mode.
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_NE(*create_temp_file("ocr-", ".png"), *file);
}

std::string start_ticks_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the command name in parentheses and may itself hold spaces or brackets, so
  // counting starts after the last closing bracket. The first word read there is field 3 (the
  // state), and the loop stops at field 22, the start time in clock ticks.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return field;
}

TEST_F(TempFilesTest, StartRemovesWhatEndedRunsLeftAndKeepsWhatRunningOnesHold) {
  // Creating a file first gives this process its own run folder, and with it the root that the
  // entries below are placed in.
  auto own = create_temp_file("ocr-1-0-", ".jpg");
  ASSERT_TRUE(own) << own.error();
  fs::path root = private_temp_dir();
  const std::string self = std::to_string(getpid());
  auto run_with = [&](const std::string& name) {
    fs::create_directory(root / name);
    touch(root / name / "ocr-1700000000000-0-a.jpg");
    return root / name;
  };
  struct Case {
    fs::path path;
    bool kept;
  };
  fs::path old_loose = touch(root / "ocr-1700000000000-0-old.jpg");
  fs::last_write_time(old_loose, fs::file_time_type::clock::now() - std::chrono::hours(25));
  fs::create_directory(base_ / "outside");
  fs::path outside_file = touch(base_ / "outside" / "keep.txt");
  fs::path old_link = root / "run-link";
  fs::create_directory_symlink(base_ / "outside", old_link);
  struct timespec times[2] = {{0, 0}, {0, 0}};  // the link itself made old, not its target
  utimensat(AT_FDCWD, old_link.c_str(), times, AT_SYMLINK_NOFOLLOW);
  // The initializers run in order and create their entries before the cleanup starts. A run
  // folder's name carries a process id and a start time, and both must match a running process for
  // it to stay. Four cases have kept == false (two run folders, the old loose file and the link),
  // which is the count expected below.
  const Case cases[] = {
      {run_with("run-999999999-5"), false},                        // no such process
      {run_with("run-" + self + "-1"), false},                     // our id, another start: an earlier process
      {run_with("run-1-" + start_ticks_of("1")), true},            // another program that still runs
      {run_with("notes"), true},                                   // not a run folder
      {old_loose, false},                                          // flat layout, over a day old
      {touch(root / "ocr-1700000000000-0-new.jpg"), true},        // flat layout, fresh: may be in use
      {old_link, false},                                           // the link goes, its target stays
      {own->parent_path(), true},
  };
  EXPECT_EQ(remove_files_of_ended_runs(), 4u);
  // symlink_status looks at the link itself. A check that follows links would also report a link
  // as missing when just its target was gone.
  for (const auto& c : cases) EXPECT_EQ(fs::symlink_status(c.path).type() != fs::file_type::not_found, c.kept) << c.path;
  EXPECT_TRUE(fs::exists(*own));
  EXPECT_TRUE(fs::exists(outside_file));

  remove_run_temp_dir();
  EXPECT_FALSE(fs::exists(own->parent_path()));
  EXPECT_TRUE(fs::exists(root));
}

TEST_F(TempFilesTest, PlantedLinkInsteadOfTheFolderIsRefused) {
  fs::create_directory(base_ / "elsewhere");
  // private_temp_dir only names the path here; creating the link would fail if the folder already
  // existed.
  fs::create_directory_symlink(base_ / "elsewhere", private_temp_dir());
  auto dir = ensure_private_temp_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "temp dir is not a folder: " + private_temp_dir().string());
}

TEST_F(TempFilesTest, DeletesOnlyInsideTheFolder) {
  auto inside = create_temp_file("clip-", ".png");
  ASSERT_TRUE(inside);
  ASSERT_TRUE(delete_temp_file(inside->string()));
  EXPECT_FALSE(fs::exists(*inside));

  fs::path dir = private_temp_dir();
  fs::path outside = touch(base_ / "victim.txt");
  fs::create_directory_symlink(base_, dir / "link-out");
  fs::create_symlink(outside, dir / "file-link");
  // Each entry leads out of the folder in another way. With sub/../../victim.txt the first ..
  // cancels sub and the second leaves the folder, though sub does not exist. link-out/victim.txt
  // looks inside by its text but resolves to base_/victim.txt. file-link is refused although the
  // link itself lies in the folder, and the folder does not count as inside itself.
  std::string cases[] = {
      outside.string(),
      (dir / ".." / "victim.txt").string(),
      (dir / "sub" / ".." / ".." / "victim.txt").string(),
      (dir / "link-out" / "victim.txt").string(),
      (dir / "file-link").string(),
      dir.string(),
      "relative.png",
      "",
  };
  for (const auto& path : cases) {
    auto r = delete_temp_file(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "delete_temp_file: path must be inside temp dir: " + path);
  }
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(TempFilesTest, RemovalErrorsNameThePath) {
  fs::path dir = *ensure_private_temp_dir();
  std::string missing = (dir / "gone.bmp").string();
  // A missing file still passes the inside check, so the caller sees the system's error and not
  // the refusal used for outside paths.
  EXPECT_EQ(delete_temp_file(missing).error(), "delete " + missing + ": No such file or directory (os error 2)");
  fs::create_directory(dir / "folder");
  std::string folder = (dir / "folder").string();
  EXPECT_EQ(delete_temp_file(folder).error(), "delete " + folder + ": Is a directory (os error 21)");
}

TEST_F(TempFilesTest, CommandAnswersNullOrTheError) {
  testing::TestHost host;
  auto file = create_temp_file("cap-", ".bmp");
  auto r = host.call("delete_temp_file", {{"path", file->string()}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().is_null());
  EXPECT_EQ(host.call("delete_temp_file", {{"path", "/etc/hostname"}}).error(),
            "delete_temp_file: path must be inside temp dir: /etc/hostname");
}

TEST(TempFilesInside, ComparesWholeComponents) {
  EXPECT_TRUE(lies_inside("/tmp/velnor-1/a.png", "/tmp/velnor-1"));
  EXPECT_TRUE(lies_inside("/tmp/velnor-1/a/b.png", "/tmp/velnor-1/"));
  // A plain text prefix test would accept this, because "/tmp/velnor-10" begins with
  // "/tmp/velnor-1". The folder itself and its parent are not inside either, while a trailing
  // slash on the folder makes no difference.
  EXPECT_FALSE(lies_inside("/tmp/velnor-10/a.png", "/tmp/velnor-1"));
  EXPECT_FALSE(lies_inside("/tmp/velnor-1", "/tmp/velnor-1"));
  EXPECT_FALSE(lies_inside("/tmp", "/tmp/velnor-1"));
}

}  // namespace
}  // namespace velnor::temp
