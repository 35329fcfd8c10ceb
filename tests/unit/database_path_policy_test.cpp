/*
 * Checks which SQLite handles the path policy accepts for a client or an extension owner, which
 * message each refusal gives, and how a handle is split into file name and options. The policy
 * tests build handles from a temporary profile root and send tables of them through one runner,
 * which compares the whole error text. Some tests then look at the disk, because validating an
 * extension path and preparing a parent folder can both create directories, and the tests pin down
 * when they do.
 */
#include "commands/database/sqlite_path_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/database/sqlite_url.h"
#include "test_env.h"

namespace velnor::database {
namespace {

namespace fs = std::filesystem;
using velnor::testing::ScopedEnv;
using velnor::testing::TempProfile;

struct PolicyCase {
  std::string handle;
  std::string expected_error;  // empty = accepted
};

// A wrong acceptance ends this helper through ASSERT_FALSE, so the remaining cases of that table
// are skipped while the calling test goes on. A wrong refusal is only recorded, and the loop
// continues.
void expect_policy(SqliteOwnerKind kind, const std::vector<PolicyCase>& cases) {
  for (const auto& c : cases) {
    auto r = validate_sqlite_path(c.handle, kind);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(r.ok()) << c.handle << ": " << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok()) << c.handle;
      EXPECT_EQ(r.error(), c.expected_error) << c.handle;
    }
  }
}

// The comparison is by path component, not by text: "//./" and a trailing slash are accepted, and
// the query takes no part. Letter case counts, so "Data" is refused, as are the data folder itself
// and a velnor.db one level deeper. The message quotes the path without its scheme.
TEST(SqlitePathPolicy, ClientDatabaseIsExactlyVelnorDbInTheDataFolder) {
  TempProfile profile;
  const std::string data = (profile.root() / "data").string();
  const std::string db = data + "/velnor.db";
  const std::string owned = "client SQLite database must be owned by client_paths: ";
  expect_policy(SqliteOwnerKind::Client,
                {
                    {"sqlite:" + db, ""},
                    {"sqlite://" + db, ""},
                    {"sqlite:" + db + "?mode=ro", ""},
                    {"sqlite:" + data + "//./velnor.db", ""},
                    {"sqlite:" + data + "/velnor.db/", ""},
                    {"sqlite:" + profile.root().string() + "/Data/velnor.db",
                     owned + profile.root().string() + "/Data/velnor.db"},
                    {"sqlite:" + data + "/other.db", owned + data + "/other.db"},
                    {"sqlite:" + data + "/sub/velnor.db", owned + data + "/sub/velnor.db"},
                    {"sqlite:" + data, owned + data},
                });
  // Kind Client creates nothing: the loading command makes the data folder.
  EXPECT_FALSE(fs::exists(profile.root()));
}

// The cases also fix which refusal wins. "../x/velnor.db" is both relative and has a parent
// segment, and the answer is that it must be absolute. Checks run on the decoded path: "%2E%2E" is
// refused as "..", and "%3Amemory%3A" as a memory database.
TEST(SqlitePathPolicy, RefusalsInTheirOrder) {
  TempProfile profile;
  const std::string plugins = (profile.root() / "plugins").string();
  const std::vector<PolicyCase> common = {
      {"sqlite::memory:", "SQLite memory databases are not allowed through client path owner IPC"},
      {"sqlite:%3Amemory%3A", "SQLite memory databases are not allowed through client path owner IPC"},
      {"sqlite:./:memory:", "SQLite memory databases are not allowed through client path owner IPC"},
      {"sqlite:file:velnor-in-memory-7", "SQLite memory databases are not allowed through client path owner IPC"},
      {"sqlite:velnor.db", "SQLite path must be absolute for client path owner IPC: velnor.db"},
      {"sqlite:data/velnor.db", "SQLite path must be absolute for client path owner IPC: data/velnor.db"},
      {"sqlite:../x/velnor.db", "SQLite path must be absolute for client path owner IPC: ../x/velnor.db"},
      {"sqlite:" + plugins + "/a/../b.db",
       "SQLite path must not contain parent directory segments: " + plugins + "/a/../b.db"},
      {"sqlite:" + plugins + "/%2E%2E/b.db",
       "SQLite path must not contain parent directory segments: " + plugins + "/../b.db"},
      {"sqlite:/x.db?mode=memory", "parse SQLite URL with velnor-sqlite: unknown value `memory` for `mode`"},
      {"sqlite:/x.db?journal=wal",
       "parse SQLite URL with velnor-sqlite: unknown query parameter `journal` while parsing connection URL"},
      {"sqlite:/x%FF.db", "parse SQLite URL with velnor-sqlite: database path is not valid UTF-8 after percent-decoding"},
  };
  // Both kinds must give the same answers, so these refusals have to come before the ownership
  // check; "/x.db?journal=wal" lies in neither owner's folder, yet the parse error is reported.
  expect_policy(SqliteOwnerKind::Client, common);
  expect_policy(SqliteOwnerKind::Extension, common);
}

// "plugins-old" begins with the same text as the plugins folder but is a different component, so a
// plain string prefix test would wrongly accept it. "..." and "..x" are ordinary folder names;
// only a segment of exactly two dots is a parent segment.
TEST(SqlitePathPolicy, ExtensionDatabasesLieBelowThePluginsFolder) {
  TempProfile profile;
  const std::string plugins = (profile.root() / "plugins").string();
  const std::string under = "extension SQLite database must be under plugins dir: ";
  expect_policy(SqliteOwnerKind::Extension,
                {
                    {"sqlite:" + plugins + "/ext/data/store.db", ""},
                    {"sqlite:" + plugins + "//ext/./store.db?mode=ro", ""},
                    {"sqlite:" + plugins + "/a%20b/store.db", ""},
                    {"sqlite:" + plugins + "/.../store.db", ""},
                    {"sqlite:" + plugins + "/..x/store.db", ""},
                    {"sqlite:" + plugins + "-old/store.db", under + plugins + "-old/store.db"},
                    {"sqlite:" + (profile.root() / "data/velnor.db").string(),
                     under + (profile.root() / "data/velnor.db").string()},
                    {"sqlite:/tmp/store.db", under + "/tmp/store.db"},
                });
  // The plugins folder is made even when the path is then refused.
  EXPECT_TRUE(fs::is_directory(plugins));
}

TEST(SqlitePathPolicy, PluginsFolderThatCannotBeCreated) {
  TempProfile profile;
  // The profile root does not exist yet, and the stream below cannot create a file in a folder
  // that is not there. That file then occupies the name the plugins folder needs.
  fs::create_directories(profile.root());
  { std::ofstream(profile.root() / "plugins") << "a file"; }
  const std::string plugins = (profile.root() / "plugins").string();
  auto r = validate_sqlite_path("sqlite:" + plugins + "/x.db", SqliteOwnerKind::Extension);
  ASSERT_FALSE(r.ok());
  // rfind with position 0 compares only the start of the text, which leaves the system's own
  // wording after the colon open.
  EXPECT_EQ(r.error().rfind("create plugins dir " + plugins + ": ", 0), 0u) << r.error();
}

// The handle is absolute and well formed, so it passes the shared checks and fails at the profile
// lookup. With all three variables gone, the message names LOCALAPPDATA.
TEST(SqlitePathPolicy, NoProfileFolder) {
  ScopedEnv no_root("LOCALAPPDATA", std::nullopt);
  ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  for (auto kind : {SqliteOwnerKind::Client, SqliteOwnerKind::Extension}) {
    auto r = validate_sqlite_path("sqlite:/x/velnor.db", kind);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "LOCALAPPDATA is not set");
  }
}

// The mode is compared as raw text: "RO" does not count, nor does "r%6F", although it decodes to
// "ro". With "mode=ro&mode=rw" the handle still counts as read-only.
TEST(SqlitePathPolicy, ReadOnlyHandles) {
  const std::pair<std::string, bool> cases[] = {
      {"sqlite:/a.db?mode=ro", true},          {"sqlite:/a.db?cache=shared&mode=readonly", true},
      {"sqlite:/a.db?mode=rw", false},         {"sqlite:/a.db?mode=RO", false},
      {"sqlite:/a.db?mode=r%6F", false},       {"sqlite:/a.db", false},
      {"sqlite:/a.db?mode=ro&mode=rw", true},
  };
  for (const auto& [handle, read_only] : cases) EXPECT_EQ(sqlite_url_is_read_only(handle), read_only) << handle;
}

TEST(SqlitePathPolicy, ParentFolderIsCreatedUnlessReadOnly) {
  TempProfile profile;
  fs::path plugins = profile.root() / "plugins";
  // A read-only handle succeeds without touching the disk.
  ASSERT_TRUE(ensure_sqlite_parent_dir("sqlite:" + (plugins / "ro/x.db").string() + "?mode=ro").ok());
  EXPECT_FALSE(fs::exists(plugins / "ro"));
  // The path is decoded before folders are made, so "a%20b/c" becomes "a b/c", with both levels
  // created in one call.
  ASSERT_TRUE(ensure_sqlite_parent_dir("sqlite:" + (plugins / "a%20b/c/x.db").string()).ok());
  EXPECT_TRUE(fs::is_directory(plugins / "a b/c"));
  EXPECT_TRUE(ensure_sqlite_parent_dir("sqlite::memory:").ok());

  fs::create_directories(plugins);
  { std::ofstream(plugins / "blocker") << "x"; }
  // "blocker" is a regular file, so no folder can be made below it.
  auto r = ensure_sqlite_parent_dir("sqlite:" + (plugins / "blocker/sub/x.db").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("create SQLite parent dir " + (plugins / "blocker/sub").string() + ": ", 0), 0u)
      << r.error();
}

TEST(SqliteUrl, ParsesTheDatabasePartAndQuery) {
  // "%20" becomes a space, while "%zz" is not a valid escape and stays as written.
  auto plain = parse_sqlite_url("sqlite:/a%20b/c%zz.db?mode=rwc&cache=shared");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->filename, "/a b/c%zz.db");
  EXPECT_TRUE(plain->create_if_missing);
  EXPECT_TRUE(plain->shared_cache);
  EXPECT_FALSE(plain->read_only);

  // The "sqlite:" scheme is optional, and the query is still read without it.
  auto bare = parse_sqlite_url("/plain/path.db?mode=ro");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->filename, "/plain/path.db");
  EXPECT_TRUE(bare->read_only);

  auto memory = parse_sqlite_url("sqlite::memory:");
  ASSERT_TRUE(memory.ok());
  EXPECT_TRUE(memory->in_memory);
  // A memory database gets a name that starts with the shared prefix.
  EXPECT_EQ(memory->filename.rfind(kInMemoryNamePrefix, 0), 0u);
}

}  // namespace
}  // namespace velnor::database
