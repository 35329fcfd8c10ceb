// The private temporary folder and the deletion rule of delete_temp_file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_files.h"
#include "test_env.h"

namespace velnor::temp {
namespace {

// A private TMPDIR per test, so the folder and its links are the test's own.
class TempFilesTest : public ::testing::Test {
 protected:
  TempFilesTest() : base_(make_base()), env_("TMPDIR", base_.string()) {}
  ~TempFilesTest() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  static fs::path make_base() {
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
  EXPECT_EQ(file->parent_path(), base_ / ("velnor-" + std::to_string(getuid())));
  EXPECT_EQ(file->extension(), ".png");
  struct stat st {};
  ASSERT_EQ(stat(file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(lstat(file->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(*create_temp_file("ocr-", ".png"), *file);
}

TEST_F(TempFilesTest, PlantedLinkInsteadOfTheFolderIsRefused) {
  fs::create_directory(base_ / "elsewhere");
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
  EXPECT_FALSE(lies_inside("/tmp/velnor-10/a.png", "/tmp/velnor-1"));
  EXPECT_FALSE(lies_inside("/tmp/velnor-1", "/tmp/velnor-1"));
  EXPECT_FALSE(lies_inside("/tmp", "/tmp/velnor-1"));
}

}  // namespace
}  // namespace velnor::temp
