// The file operations extensions may use: everything stays beneath the
// instance's data folder; links are listed, never followed.
#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/extensions/confined_dir.h"
#include "paths/dir_size.h"
#include "platform/linux/gio_trash.h"
#include "test_env.h"
#include "test_files.h"

namespace velnor::extensions {
namespace {

using testing::ScopedEnv;
using testing::TempProfile;
using testing::TestHost;

// Sends commands through the host for one fixed instance, community/sample/default, and checks the
// result on disk through data(). The profile is declared before the host, so it is set up first
// and removed last.
class ExtensionFilesTest : public ::testing::Test {
 protected:
  fs::path data() const { return profile.root() / "plugins" / "instances" / "community" / "sample" / "default"; }
  // Keys in extra replace those of the address, so a caller can also override a part of it.
  json args(json extra = json::object()) const {
    json out = {{"origin", "community"}, {"localId", "sample"}, {"suffix", "default"}};
    out.update(extra);
    return out;
  }
  commands::CommandResult call(const std::string& command, json extra = json::object()) {
    return host.call(command, args(std::move(extra)));
  }
  // Returns empty text on success, so comparing with it by EXPECT_NE asserts that the command was
  // refused.
  std::string error_of(const std::string& command, json extra) {
    auto answer = call(command, std::move(extra));
    return answer.ok() ? "" : answer.error().get<std::string>();
  }

  TempProfile profile;
  TestHost host;
};

// The steps build on each other: later ones use the files and folders that earlier ones left, so
// their order matters.
TEST_F(ExtensionFilesTest, WriteReadRenameCopyAndDeleteInsideTheFolder) {
  ASSERT_TRUE(call("extension_file_write_text", {{"path", "notes/a.txt"}, {"text", "héllo"}}).ok());
  EXPECT_EQ(testing::read_file(data() / "notes" / "a.txt"), "héllo");
  EXPECT_EQ(*call("extension_file_read_text", {{"path", "notes/a.txt"}}), "héllo");
  // Binary data travels as a list of numbers from 0 to 255.
  ASSERT_TRUE(call("extension_file_write", {{"path", "bin"}, {"data", {0, 255, 10}}}).ok());
  EXPECT_EQ(*call("extension_file_read", {{"path", "bin"}}), json({0, 255, 10}));
  // Byte 255 does not occur in UTF-8, so reading this file as text has to fail rather than return
  // altered bytes.
  EXPECT_NE(error_of("extension_file_read_text", {{"path", "bin"}}), "");

  ASSERT_TRUE(call("extension_file_rename", {{"source", "notes/a.txt"}, {"target", "notes/b.txt"}}).ok());
  ASSERT_TRUE(call("extension_file_copy", {{"source", "notes"}, {"target", "copy"}}).ok());
  EXPECT_EQ(testing::read_file(data() / "copy" / "b.txt"), "héllo");
  EXPECT_NE(error_of("extension_file_copy", {{"source", "bin"}, {"target", "copy/b.txt"}}).find("already exists"),
            std::string::npos);
  ASSERT_TRUE(call("extension_file_copy", {{"source", "bin"}, {"target", "copy/b.txt"}, {"overwrite", true}}).ok());
  // The explicit length is needed because the data begins with a zero byte, where a plain C string
  // would end.
  EXPECT_EQ(testing::read_file(data() / "copy" / "b.txt"), std::string("\0\xff\n", 3));
  // Rename is given no overwrite flag, so an existing target makes it fail.
  EXPECT_NE(error_of("extension_file_rename", {{"source", "bin"}, {"target", "notes/b.txt"}}), "");
  // A folder copied into itself would keep meeting its own copy, so this is refused.
  EXPECT_NE(error_of("extension_file_copy", {{"source", "notes"}, {"target", "notes/inner"}}), "");

  ASSERT_TRUE(call("extension_file_create_directory", {{"path", "x/y/z"}}).ok());
  auto listed = call("extension_file_read_directory", {{"path", ""}});
  // The numbers are entry types: 1 for a file, 2 for a folder, and 64 for a link in the test
  // below. Entries come sorted by name.
  EXPECT_EQ(*listed, json::parse(R"([["bin",1],["copy",2],["notes",2],["x",2]])"));

  EXPECT_NE(error_of("extension_file_delete", {{"path", "copy"}}), "");  // not empty, not recursive
  ASSERT_TRUE(call("extension_file_delete", {{"path", "copy"}, {"recursive", true}}).ok());
  ASSERT_TRUE(call("extension_file_delete", {{"path", "bin"}}).ok());
  EXPECT_FALSE(fs::exists(data() / "copy"));
  EXPECT_FALSE(fs::exists(data() / "bin"));
  // The path names the data folder itself, which has to stay even for a recursive delete.
  EXPECT_NE(error_of("extension_file_delete", {{"path", ""}, {"recursive", true}}), "");
  EXPECT_TRUE(fs::exists(data()));
}

// Tries each way out of the folder against each operation: parent steps, absolute paths, a link to
// a folder, a link to a file, backslashes and an embedded zero byte. The settings file lies
// outside and must be unchanged at the end.
TEST_F(ExtensionFilesTest, NothingReachesOutsideTheFolder) {
  testing::write_file(profile.root() / "config" / "settings.json", "{\"secret\":1}");
  ASSERT_TRUE(call("extension_file_write_text", {{"path", "inside.txt"}, {"text", "x"}}).ok());
  fs::create_symlink("/etc", data() / "etc");
  fs::create_symlink(profile.root() / "config" / "settings.json", data() / "settings-link");

  // The last path needs its length of 12, which is 10 characters, the zero byte and x. Without it
  // the string would end at the zero byte and name the existing inside.txt.
  for (std::string path : {std::string("../../../../config/settings.json"), std::string("/etc/hostname"),
                           std::string("etc/hostname"), std::string("settings-link"), std::string("a/../../x"),
                           std::string("..\\..\\x"), std::string("inside.txt\0x", 12)}) {
    EXPECT_NE(error_of("extension_file_read", {{"path", path}}), "") << path;
    EXPECT_NE(error_of("extension_file_write_text", {{"path", path}, {"text", "pwned"}}), "") << path;
    // The added /x makes the path go through the link. Deleting a link itself is allowed, as shown
    // further down.
    EXPECT_NE(error_of("extension_file_delete", {{"path", path + "/x"}}), "") << path;
    EXPECT_NE(error_of("extension_file_copy", {{"source", "inside.txt"}, {"target", path}}), "") << path;
    EXPECT_NE(error_of("extension_file_rename", {{"source", path + "/x"}, {"target", "stolen"}}), "") << path;
  }
  EXPECT_EQ(testing::read_file(profile.root() / "config" / "settings.json"), "{\"secret\":1}");
  EXPECT_FALSE(fs::exists(data() / "stolen"));

  auto listed = call("extension_file_read_directory", {{"path", "."}});
  // Links are reported as type 64, whether they point at a folder or a file.
  EXPECT_EQ(*listed, json::parse(R"([["etc",64],["inside.txt",1],["settings-link",64]])"));
  EXPECT_NE(error_of("extension_file_read_directory", {{"path", "etc"}}), "");
  auto stat = call("extension_stat_data_path", {{"path", "etc"}});
  EXPECT_EQ((*stat)["type"], 64);
  // Deleting a link removes the link, not its target.
  ASSERT_TRUE(call("extension_file_delete", {{"path", "settings-link"}}).ok());
  EXPECT_TRUE(fs::exists(profile.root() / "config" / "settings.json"));

  // The instance address itself is checked.
  for (const json& bad : {json{{"origin", "elsewhere"}}, json{{"localId", "../x"}}, json{{"suffix", ".."}},
                          json{{"suffix", "a/b"}}, json{{"localId", "UPPER"}}}) {
    json given = args({{"path", "f"}, {"text", "x"}});
    // Replaces one part of a valid address, so each refusal is due to that part alone.
    given.update(bad);
    EXPECT_FALSE(host.call("extension_file_write_text", given).ok()) << bad.dump();
  }
}

// A path that does not exist is no error here: stat answers exists as false and the sizes are 0.
TEST_F(ExtensionFilesTest, StatSizesAndResolvedPaths) {
  auto missing = call("extension_stat_data_path", {{"path", "nothing"}});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ((*missing)["exists"], false);
  EXPECT_EQ(*call("extension_data_path_size", {{"path", "nothing"}}), 0);
  EXPECT_EQ(*call("extension_data_dir_size"), 0);

  ASSERT_TRUE(call("extension_file_write_text", {{"path", "a/one.txt"}, {"text", "12345"}}).ok());
  ASSERT_TRUE(call("extension_file_write_text", {{"path", "a/b/two.txt"}, {"text", "123"}}).ok());
  // The link leads to a large folder, so the sum of 8 below shows that it is not followed.
  fs::create_symlink("/usr", data() / "a" / "usr");
  auto stat = call("extension_stat_data_path", {{"path", "a/one.txt"}});
  EXPECT_EQ((*stat)["exists"], true);
  EXPECT_EQ((*stat)["type"], 1);
  EXPECT_EQ((*stat)["size"], 5);
  EXPECT_EQ((*stat)["mtime"], (*stat)["modifiedMs"]);
  // The bound tells milliseconds from seconds: a present-day time in seconds is near 1,700,000,000
  // and would fall far below it.
  EXPECT_GT((*stat)["mtime"].get<int64_t>(), 1600000000000);
  // 5 bytes from one.txt plus 3 from two.txt, so subfolders are included.
  EXPECT_EQ(*call("extension_data_path_size", {{"path", "a"}}), 8);
  EXPECT_EQ(*call("extension_data_path_size", {{"path", "a/one.txt"}}), 5);
  EXPECT_EQ(*call("extension_data_dir_size"), 8);
  EXPECT_EQ(*host.call("extension_all_data_size"), 8);
  EXPECT_EQ(*call("extension_resolve_data_path", {{"path", "a/one.txt"}}), (data() / "a" / "one.txt").string());
  EXPECT_FALSE(call("extension_resolve_data_path", {{"path", "../x"}}).ok());

  auto dirs = host.call("extension_list_dirs");
  EXPECT_EQ(*dirs, json::parse(R"([{"origin":"community","localId":"sample","suffix":"default","dataSize":8}])"));
}

// Copies one instance's data to another, then clears the first. The copy has to survive, so it may
// not share files with its source.
TEST_F(ExtensionFilesTest, CopiesClearsAndReplacesInstanceData) {
  ASSERT_TRUE(call("extension_file_write_text", {{"path", "a/one.txt"}, {"text", "1"}}).ok());
  json copy = {{"fromOrigin", "community"}, {"fromLocalId", "sample"}, {"fromSuffix", "default"},
               {"toOrigin", "official"},    {"toLocalId", "other"},    {"toSuffix", "second"}};
  ASSERT_TRUE(host.call("extension_copy_instance_data_dir", copy).ok());
  fs::path copied = profile.root() / "plugins" / "instances" / "official" / "other" / "second";
  EXPECT_EQ(testing::read_file(copied / "a" / "one.txt"), "1");

  fs::path source = profile.dir() / "picked.bin";
  testing::write_file(source, "model");
  // The source is an absolute path outside the data folder; the target has to stay inside, as the
  // refusal below shows.
  ASSERT_TRUE(call("extension_replace_data_file_from_path", {{"sourcePath", source.string()}, {"targetPath", "m/model.bin"}}).ok());
  EXPECT_EQ(testing::read_file(data() / "m" / "model.bin"), "model");
  EXPECT_FALSE(call("extension_replace_data_file_from_path", {{"sourcePath", source.string()}, {"targetPath", "../m"}}).ok());

  ASSERT_TRUE(call("extension_clear_data_dir").ok());
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_TRUE(fs::exists(copied / "a" / "one.txt"));
  // Neither the replacements nor the clearing may leave anything in the temporary folder.
  EXPECT_TRUE(fs::is_empty(profile.root() / "plugins" / "tmp"));
}

// Trashing follows the same limits as deleting. A file, a folder and a link are accepted; a
// missing path, a path that leads outside and the data folder itself are refused.
TEST_F(ExtensionFilesTest, TrashTakesWhatIsInsideTheFolderOnly) {
  using Kind = platform::FakeTrash::Kind;
  platform::FakeTrash& trash = host.fake().trash();
  ASSERT_TRUE(call("extension_file_write_text", {{"path", "old.txt"}, {"text", "keep me"}}).ok());
  ASSERT_TRUE(call("extension_file_write_text", {{"path", "notes/a.txt"}, {"text", "a"}}).ok());
  testing::write_file(profile.root() / "config" / "settings.json", "{\"secret\":1}");
  fs::create_symlink(profile.root() / "config" / "settings.json", data() / "settings-link");

  struct Case {
    const char* path;
    std::optional<Kind> trashed;  // nullopt: refused, nothing reaches the trash
    std::string error;            // the refusal's opening words
  } cases[] = {
      {"old.txt", Kind::File, ""},
      {"notes", Kind::Folder, ""},
      {"settings-link", Kind::Link, ""},
      {"missing.txt", std::nullopt, "Failed to delete \"missing.txt\": No such file or directory"},
      {"../x", std::nullopt, ""},
      {"", std::nullopt, "Failed to delete \"\": the data folder itself cannot be deleted"},
      {".", std::nullopt, "Failed to delete \".\": the data folder itself cannot be deleted"},
  };
  for (const auto& c : cases) {
    // Counting before the call shows that an accepted path adds exactly one item and a refused one
    // adds none.
    const size_t before = trash.items().size();
    auto answer = call("extension_file_delete", {{"path", c.path}, {"useTrash", true}});
    if (c.trashed) {
      ASSERT_TRUE(answer.ok()) << c.path << ": " << answer.error().dump();
      ASSERT_EQ(trash.items().size(), before + 1) << c.path;
      const auto item = trash.items().back();
      EXPECT_EQ(item.path, (data() / c.path).string());
      EXPECT_EQ(item.kind, *c.trashed) << c.path;
      // symlink_status looks at the entry itself. Following the link would test its target, which
      // lies outside and still exists.
      EXPECT_FALSE(fs::exists(fs::symlink_status(data() / c.path))) << c.path;
    } else {
      ASSERT_FALSE(answer.ok()) << c.path;
      // rfind with position 0 matches at the start alone, so this is a prefix test.
      EXPECT_EQ(answer.error().get<std::string>().rfind(c.error, 0), 0u) << answer.error().dump();
      EXPECT_EQ(trash.items().size(), before) << c.path;
    }
  }
  // old.txt was the first row, so it is the first item, and its content has to arrive intact.
  EXPECT_EQ(trash.items().front().bytes, "keep me");
  // A link goes to the trash as a link; its target stays.
  EXPECT_EQ(testing::read_file(profile.root() / "config" / "settings.json"), "{\"secret\":1}");
  EXPECT_TRUE(fs::exists(data()));
}

// A failed move to the trash must not turn into a permanent delete. Both kinds of failure are
// tried on the same file, which has to keep its content.
TEST_F(ExtensionFilesTest, AFailedTrashKeepsTheFileAndSaysWhy) {
  platform::FakeTrash& trash = host.fake().trash();
  ASSERT_TRUE(call("extension_file_write_text", {{"path", "old.txt"}, {"text", "keep me"}}).ok());

  trash.set_available(false);
  EXPECT_EQ(error_of("extension_file_delete", {{"path", "old.txt"}, {"useTrash", true}}),
            "Failed to move " + (data() / "old.txt").string() + " to the trash: Unable to find or create trash directory");
  trash.set_available(true);
  // This text has no full path, unlike the one above, and has to reach the caller unchanged.
  trash.fail_next("Failed to move old.txt to the trash: Permission denied");
  EXPECT_EQ(error_of("extension_file_delete", {{"path", "old.txt"}, {"useTrash", true}}),
            "Failed to move old.txt to the trash: Permission denied");
  EXPECT_EQ(testing::read_file(data() / "old.txt"), "keep me");
  EXPECT_TRUE(trash.items().empty());

  // Without useTrash the file is deleted and the trash is not involved.
  ASSERT_TRUE(call("extension_file_delete", {{"path", "old.txt"}}).ok());
  EXPECT_FALSE(fs::exists(data() / "old.txt"));
  EXPECT_TRUE(trash.items().empty());
}

// The desktop trash itself, in a private data folder.
TEST(GioTrashTest, MovesInsteadOfDeleting) {
  TempProfile profile;
  ScopedEnv xdg("XDG_DATA_HOME", (profile.dir() / "share").string());
  ScopedEnv home("HOME", profile.dir().string());
  // GLib reads the data folder once per process; never trash into a real one.
  if (fs::path(g_get_user_data_dir()) != profile.dir() / "share") GTEST_SKIP() << "GLib data folder already fixed";
  const fs::path file = profile.dir() / "work" / "old.txt";
  testing::write_file(file, "keep me");
  auto trashed = platform::GioTrash().move_to_trash(file.string());
  if (trashed) {
    EXPECT_FALSE(fs::exists(file));
    // The desktop trash keeps the content in Trash/files below the data folder, under the old name
    // when that is free.
    EXPECT_EQ(testing::read_file(profile.dir() / "share" / "Trash" / "files" / "old.txt"), "keep me");
  } else {
    // No trash on this file system: the file stays.
    EXPECT_TRUE(fs::exists(file)) << trashed.error();
  }
  auto missing = platform::GioTrash().move_to_trash((profile.dir() / "missing").string());
  ASSERT_FALSE(missing);
  // The beginning of the message is fixed, while the reason after it comes from GIO and is not
  // compared.
  EXPECT_EQ(missing.error().rfind("Failed to move " + (profile.dir() / "missing").string() + " to the trash: ", 0), 0u);
}

// Two files of 4 and 2 bytes give 6. The loop link points at the parent of the tree, so following
// it would come back to the tree without end, and following file-link would add 1000.
TEST(DirSizeTest, SumsFilesWithoutFollowingLinks) {
  TempProfile profile;
  fs::path dir = profile.dir() / "tree";
  testing::write_file(dir / "a", "1234");
  testing::write_file(dir / "sub" / "b", "12");
  testing::write_file(profile.dir() / "outside", std::string(1000, 'x'));
  fs::create_symlink(profile.dir(), dir / "loop");
  fs::create_symlink(profile.dir() / "outside", dir / "file-link");
  EXPECT_EQ(storage::dir_size_recursive(dir), 6u);
  EXPECT_EQ(storage::dir_size_recursive(dir / "missing"), 0u);
  // A plain file as the starting point gives 0, unlike extension_data_path_size, which answers a
  // single file's own size.
  EXPECT_EQ(storage::dir_size_recursive(dir / "a"), 0u);
}

}  // namespace
}  // namespace velnor::extensions
