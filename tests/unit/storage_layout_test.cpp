/*
 * Checks how labels, store file names and the environment become paths below one application root.
 * Names pass through check functions that return the accepted value or an error text, and those
 * texts are compared in full because they also show which check ran first. The base folder comes
 * from LOCALAPPDATA, then XDG_DATA_HOME, then HOME, so tests set or remove these variables before
 * they ask for a path. Computing a path leaves the disk untouched, while webview_data_dir,
 * ensure_dir and client_store_file_path create folders.
 */
#include "paths/storage_layout.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_env.h"

namespace velnor::storage {
namespace {

using velnor::testing::ScopedEnv;
using velnor::testing::TempProfile;

struct SegmentCase {
  std::string value;
  std::string expected_error;  // empty = accepted
};

// Blank input is reported as empty, not as surrounded by whitespace, so the empty check comes
// first. The ideographic space U+3000 and the no-break space U+00A0 count as whitespace too. A
// colon is accepted here, unlike in a store file name.
TEST(StorageLayout, PathSegmentChecksInOrder) {
  const SegmentCase cases[] = {
      {"screenshot-3", ""},
      {"a:b", ""},
      {"", "webview label cannot be empty"},
      {" \t\u3000", "webview label cannot be empty"},
      {" main", "webview label contains surrounding whitespace:  main"},
      {"main\u00a0", "webview label contains surrounding whitespace: main\u00a0"},
      {".", "webview label cannot be a relative path segment: ."},
      {"..", "webview label cannot be a relative path segment: .."},
      {"a/b", "webview label must be a single path segment: a/b"},
      {"a\\b", "webview label must be a single path segment: a\\b"},
  };
  for (const auto& c : cases) {
    auto r = check_path_segment(c.value, "webview label");
    // An accepted value must come back unchanged, with no trimming or rewriting.
    if (c.expected_error.empty()) {
      ASSERT_TRUE(r.ok()) << c.value;
      EXPECT_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r.ok()) << c.value;
      EXPECT_EQ(r.error(), c.expected_error);
    }
  }
}

// The name ".." gets its own error although it also lacks the .json ending, so the ending is
// checked later. The ending is case sensitive, and ".json" alone is enough. A colon is refused
// together with the two slashes.
TEST(StorageLayout, StoreFileNameChecks) {
  TempProfile profile;
  const SegmentCase cases[] = {
      {"settings.json", ""},
      {".json", ""},
      {" settings.json", "store file name contains surrounding whitespace:  settings.json"},
      {"  ", "store file name cannot be empty"},
      {"..", "store file name must be a file name: .."},
      {"a/b.json", "store file name must not contain path separators: a/b.json"},
      {"a\\b.json", "store file name must not contain path separators: a\\b.json"},
      {"c:x.json", "store file name must not contain path separators: c:x.json"},
      {"settings.JSON", "store file name must end with .json: settings.JSON"},
      {"settings", "store file name must end with .json: settings"},
  };
  for (const auto& c : cases) {
    auto r = check_store_file_name(c.value);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(r.ok()) << c.value;
      EXPECT_EQ(*r, profile.root() / "config" / c.value);
    } else {
      ASSERT_FALSE(r.ok()) << c.value;
      EXPECT_EQ(r.error(), c.expected_error);
    }
  }
  // The accepted names above returned full paths below the root, yet neither config nor the root
  // itself may exist afterwards.
  EXPECT_FALSE(std::filesystem::exists(profile.root())) << "checks create nothing";
}

TEST(StorageLayout, LayoutUnderRoot) {
  TempProfile profile;
  auto dirs = app_dirs();
  ASSERT_TRUE(dirs.ok());
  const auto& r = profile.root();
  EXPECT_EQ(dirs->root, r);
  EXPECT_EQ(dirs->config, r / "config");
  EXPECT_EQ(dirs->data, r / "data");
  EXPECT_EQ(dirs->logs, r / "logs");
  EXPECT_EQ(dirs->cache, r / "cache");
  EXPECT_EQ(dirs->webview, r / "webview");
  EXPECT_EQ(dirs->plugins, r / "plugins");
  EXPECT_EQ(dirs->ocr_history, r / "ocr-history");
  // The URL is the plain text "sqlite:" followed by the database path, with no slashes added after
  // the colon.
  EXPECT_EQ(*client_db_url(), "sqlite:" + (r / "data" / "velnor.db").string());
  EXPECT_FALSE(std::filesystem::exists(r)) << "computing paths creates nothing";
}

TEST(StorageLayout, WithoutAnyBaseFolderEveryOperationFails) {
  // All three variables have to go, since either of the other two would supply a root in place of
  // LOCALAPPDATA. The error still names only LOCALAPPDATA.
  ScopedEnv local("LOCALAPPDATA", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt), home("HOME", std::nullopt);
  const std::string expected = "LOCALAPPDATA is not set";
  EXPECT_EQ(app_root_dir().error(), expected);
  EXPECT_EQ(client_logs_dir().error(), expected);
  EXPECT_EQ(client_db_url().error(), expected);
  // The two functions check in opposite order. A bad store file name is hidden by the missing
  // root, while a bad webview label is reported even without one.
  EXPECT_EQ(check_store_file_name("bad/name").error(), expected) << "the folder error comes first";
  EXPECT_EQ(webview_data_dir("..").error(), "webview label cannot be a relative path segment: ..")
      << "the label is checked before the root";
  EXPECT_EQ(webview_data_dir("main").error(), expected);
}

TEST(StorageLayout, FallsBackToXdgDataHomeThenHome) {
  // Stays removed for the whole test, because a set LOCALAPPDATA would be used before either
  // fallback.
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/tmp/xdg-data");
    EXPECT_EQ(*app_root_dir(), std::filesystem::path("/tmp/xdg-data/Velnor"));
  }
  // XDG_DATA_HOME is removed explicitly so that HOME is reached. HOME gets .local/share added
  // before the Velnor folder; XDG_DATA_HOME gets Velnor directly.
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt), home("HOME", "/home/someone");
  EXPECT_EQ(*app_root_dir(), std::filesystem::path("/home/someone/.local/share/Velnor"));
}

TEST(StorageLayout, WebviewDataDirIsCreatedPerLabel) {
  TempProfile profile;
  auto dir = webview_data_dir("screenshot-3");
  ASSERT_TRUE(dir.ok());
  // The label becomes the last folder name, which is why it must be a single segment: ".." would
  // point back at the root.
  EXPECT_EQ(*dir, profile.root() / "webview" / "screenshot-3");
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  EXPECT_FALSE(webview_data_dir("..").ok());
}

TEST(StorageLayout, EnsureDirReportsTheLabel) {
  TempProfile profile;
  auto blocker = profile.dir() / "file";
  { std::ofstream(blocker) << "x"; }
  // The parent of the wanted folder is a regular file, so creation must fail. On Linux that is
  // error 20, not a directory.
  auto r = ensure_dir(blocker / "sub", "data dir");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests only the start of the text, because the system's own wording
  // follows the label.
  EXPECT_EQ(r.error().rfind("create data dir: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("(os error 20)"), std::string::npos) << r.error();
  EXPECT_TRUE(ensure_dir(profile.dir() / "a" / "b", "data dir").ok());
  EXPECT_TRUE(ensure_dir(profile.dir() / "a" / "b", "data dir").ok()) << "an existing folder is success";
}

TEST(StorageLayout, ClientStoreFilePathCreatesConfigFolder) {
  TempProfile profile;
  auto p = client_store_file_path("settings.json");
  ASSERT_TRUE(p.ok());
  // Unlike check_store_file_name, this call makes the config folder, so a caller can open the file
  // straight away.
  EXPECT_TRUE(std::filesystem::is_directory(profile.root() / "config"));
  EXPECT_FALSE(client_store_file_path("x.txt").ok());
}

}  // namespace
}  // namespace velnor::storage
