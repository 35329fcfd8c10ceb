// The logs folder as the web UI sees it (listing, sorting, the two commands),
// the runtime level command through the host, and the launch-context line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "logging/log_files.h"
#include "logging/logging.h"
#include "test_env.h"
#include "test_files.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;
using velnor::testing::read_file;
using velnor::testing::write_file;
using velnor::testing::TempProfile;
using velnor::testing::TestHost;

// Makes the parent folders first, so a test can name any path under a folder that does not exist
// yet. The content is exactly `size` bytes, which the size checks rely on. Without `mtime_seconds`
// the file keeps the time of its creation. The ASSERT inside leaves only this helper, not the
// calling test.
void write_file(const fs::path& path, size_t size, std::optional<int64_t> mtime_seconds = std::nullopt) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << std::string(size, 'x');
  if (mtime_seconds) {
    // The first element is the access time, the second the modification time. The extra quarter
    // second shows whether milliseconds survive: 3000 s becomes 3000250 ms. The temporary stream
    // above is already closed here; a later flush would overwrite the time set by utimensat.
    struct timespec times[2] = {{*mtime_seconds, 0}, {*mtime_seconds, 250'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
}

// Keeps the order of the entries, so comparing the result with a vector checks the sorting as well
// as the selection.
std::vector<std::string> names_of(const std::vector<LogFileEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

class LogFolder : public ::testing::Test {
 protected:
  // Only builds the path and creates nothing, which the missing-folder test depends on.
  fs::path logs() const { return profile_.root() / "logs"; }
  TempProfile profile_;
};

TEST_F(LogFolder, ListsOnlyTheApplicationLogFiles) {
  // A name counts when it is the base name plus ".log", or the base name, an underscore, any text
  // and ".log". Case matters, so "velnor.log" and "Velnor.LOG" drop out, and "VelnorX.log" lacks
  // the underscore. All files get the same time, which leaves the name as the only sort key.
  for (const char* name : {"Velnor.log", "Velnor_2024-01-01_00-00-00.log", "Velnor_x.log", "velnor.log", "Velnor.LOG",
                           "Velnor_2024-01-01_00-00-00.bak", "deeplink-preflight.log", "panic.log", "panic.log.old",
                           "VelnorX.log"}) {
    write_file(logs() / name, 1, 1000);
  }
  // The name of this folder fits the pattern, so only the check for a regular file can keep it
  // out.
  fs::create_directories(logs() / "Velnor_folder.log");
  // A link to a file is listed, with the time of its target. The link itself is made now; using
  // its own time would put it first instead of third.
  fs::create_symlink(logs() / "Velnor.log", logs() / "Velnor_link.log");
  auto files = list_log_files(logs(), "Velnor");
  ASSERT_TRUE(files);
  auto names = names_of(*files);
  // Ties are ordered by byte value: '.' comes before '_', and after the underscore '2' comes
  // before 'l' and 'x'.
  EXPECT_EQ(names, (std::vector<std::string>{"Velnor.log", "Velnor_2024-01-01_00-00-00.log", "Velnor_link.log",
                                             "Velnor_x.log"}));
  for (const auto& e : *files) {
    EXPECT_EQ(e.kind, "app");
    EXPECT_EQ(e.path, (logs() / e.name).string());
  }
}

TEST_F(LogFolder, SortsNewestFirstThenByNameWithPre1970Last) {
  // "b" is written before "a" with the same time, so creation order cannot produce the expected
  // result by accident.
  write_file(logs() / "Velnor_b.log", 5, 2000);
  write_file(logs() / "Velnor_a.log", 5, 2000);
  // This is 99.75 seconds before 1970 once the quarter second is added. The unsigned millisecond
  // field cannot hold that, so the entry stays in the list without a time and sorts last.
  write_file(logs() / "Velnor_old.log", 5, -100);
  write_file(logs() / "Velnor.log", 7, 3000);
  auto files = list_log_files(logs(), "Velnor");
  ASSERT_TRUE(files);
  EXPECT_EQ(names_of(*files), (std::vector<std::string>{"Velnor.log", "Velnor_a.log", "Velnor_b.log", "Velnor_old.log"}));
  EXPECT_EQ((*files)[0].modified_at_ms, 3000250u);
  EXPECT_EQ((*files)[0].size_bytes, 7u);
  EXPECT_EQ((*files)[3].modified_at_ms, std::nullopt);
  // Comparing the dumped text fixes the key order too, which is not alphabetical. The path is
  // pasted in raw, so it must hold no character that JSON escapes.
  EXPECT_EQ(json((*files)[0]).dump(), R"({"kind":"app","name":"Velnor.log","path":")" + (logs() / "Velnor.log").string() +
                                          R"(","sizeBytes":7,"modifiedAtMs":3000250})");
  EXPECT_TRUE(json((*files)[3])["modifiedAtMs"].is_null());
}

TEST_F(LogFolder, MissingFolderIsEmptyAndAFileInItsPlaceFails) {
  // A folder that was never created is a success with no entries, while any other failure to open
  // it, as below, is an error.
  auto missing = list_log_files(logs(), "Velnor");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  // Puts a regular file where the folder should be, so opening it as a directory fails with errno
  // 20 on Linux.
  write_file(logs(), 1);
  auto failed = list_log_files(logs(), "Velnor");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "read_dir " + logs().string() + ": Not a directory (os error 20)");
}

TEST_F(LogFolder, BuildEntryRefusesFoldersAndMissingFiles) {
  fs::create_directories(logs() / "d");
  EXPECT_FALSE(build_log_file_entry("app", logs() / "d", "d"));
  EXPECT_FALSE(build_log_file_entry("app", logs() / "nothing.log", "nothing.log"));
}

TEST(LogCommands, EmptyLogsFolder) {
  TempProfile profile;
  // Declared after the profile, so the host is built with the profile in place and destroyed
  // before it.
  TestHost t;
  fs::path logs = profile.root() / "logs";
  fs::create_directories(logs);
  auto latest = t.call("get_latest_log_file");
  ASSERT_FALSE(latest.ok());
  // With no log file this command fails, while the info command below succeeds and reports null
  // for the same fact.
  EXPECT_EQ(latest.error(), json("no .log file found under " + logs.string()));
  auto info = t.call("get_debug_logs_info");
  ASSERT_TRUE(info.ok()) << info.error().dump();
  // The expected text is parsed and dumped again, so only keys, values and key order count.
  // Application and panic logs share one folder.
  EXPECT_EQ(info.value().dump(),
            json::parse(R"({"appLogDir":")" + logs.string() + R"(","latestLogFile":null,"appLogFiles":[],"panicLogDir":")" +
                        logs.string() +
                        R"(","panicLogFiles":[],"configuredLogLevel":null,"effectiveLogLevel":"info",)"
                        R"("levelSource":"release-default","localStorePath":null,"localStoreError":null})")
                .dump());
}

TEST(LogCommands, ListLatestAndPanicFiles) {
  TempProfile profile;
  TestHost t;
  fs::path logs = profile.root() / "logs";
  // Times decide the order: 2000 beats 1000 for the application logs, and 600 beats 500 for the
  // panic logs.
  write_file(logs / "Velnor_2024-01-01_00-00-00.log", 3, 1000);
  write_file(logs / "Velnor.log", 4, 2000);
  write_file(logs / "panic.log.old", 5, 500);
  write_file(logs / "panic.log", 6, 600);
  auto latest = t.call("get_latest_log_file");
  ASSERT_TRUE(latest.ok());
  EXPECT_EQ(latest.value(), json((logs / "Velnor.log").string()));

  auto info = t.call("get_debug_logs_info");
  ASSERT_TRUE(info.ok());
  // Lookup through a const reference cannot insert a missing key. It points into `info`, which
  // must stay alive.
  const json& v = info.value();
  EXPECT_EQ(v["latestLogFile"]["name"], "Velnor.log");
  EXPECT_EQ(v["appLogFiles"].size(), 2u);
  ASSERT_EQ(v["panicLogFiles"].size(), 2u);
  EXPECT_EQ(v["panicLogFiles"][0]["name"], "panic.log");
  EXPECT_EQ(v["panicLogFiles"][1]["name"], "panic.log.old");
  EXPECT_EQ(v["panicLogFiles"][1]["kind"], "panic");
}

TEST(LogCommands, LogsFolderWithoutAStorageRootFails) {
  // With all three variables unset no storage root can be found. The message names LOCALAPPDATA
  // whichever of them is missing.
  velnor::testing::ScopedEnv local("LOCALAPPDATA", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt),
      home("HOME", std::nullopt);
  TestHost t;
  for (const char* command : {"get_latest_log_file", "get_debug_logs_info"}) {
    auto result = t.call(command);
    ASSERT_FALSE(result.ok()) << command;
    EXPECT_EQ(result.error(), json("LOCALAPPDATA is not set")) << command;
  }
}

TEST(LogCommands, SetRuntimeLogLevelAnswersLogLevelInfo) {
  TempProfile profile;
  TestHost t;
  auto refused = t.call("set_runtime_log_level", {{"level", "verbose"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), json("invalid local.app.logLevel: verbose"));
  auto debug = t.call("set_runtime_log_level", {{"level", "debug"}}, "capsule");
  ASSERT_TRUE(debug.ok());
  EXPECT_EQ(debug.value().dump(),
            R"({"effectiveLevel":"debug","levelSource":"local-setting","configuredLevel":"debug",)"
            R"("localStorePath":null,"localStoreError":null})");
  // Reads the level back through another command, which shows that both work on the same host
  // state.
  auto info = t.call("get_debug_logs_info");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value()["effectiveLogLevel"], "debug");
  EXPECT_EQ(info.value()["levelSource"], "local-setting");
  // The maximum level is global to the process, so a test that lowers it must raise it again for
  // the tests that follow.
  log::set_max_level(log::LevelFilter::Trace);
}

class LaunchContext : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log::build_service({profile_.root() / "logs", "Velnor", false, cell_}));
  }
  void TearDown() override {
    // Runs before the members are destroyed, so the service has let go of its file before the
    // profile goes away.
    log::shutdown_service();
    log::set_max_level(log::LevelFilter::Trace);
  }
  std::string lines() {
    // Lines may still be waiting in the service, so they are flushed before the file is read.
    log::flush();
    return read_file(profile_.root() / "logs" / "Velnor.log");
  }
  TempProfile profile_;
  // On this scale off is 0, info is 3 and debug is 4. The cell lets debug lines through, which
  // leaves the maximum level set in each test to decide.
  std::shared_ptr<log::LevelCell> cell_ = std::make_shared<log::LevelCell>(4);
};

TEST_F(LaunchContext, WrittenAtDebugWithoutTheArguments) {
  log::set_max_level(log::LevelFilter::Debug);
  log_launch_context("process-start", false, {"/usr/bin/velnor", "secret-arg"}, {});
  log_launch_context("single-instance", true, {"velnor", "--autostart", "velnor://auth/callback?code=x"},
                     {"#2:host=auth path=/callback state=- code_present=true error=-", "#3:x"});
  std::string text = lines();
  // The line gives counts and flags instead of the argument text. The program name counts, hence
  // args=2, and an empty match list prints as "none".
  EXPECT_NE(text.find("DEBUG velnor_lib [deep-link] process-start from_autostart=false args=2 deep_link_urls=0 "
                      "matched=none\n"),
            std::string::npos)
      << text;
  // Several matches are joined with " | " and their number becomes deep_link_urls.
  EXPECT_NE(text.find("[deep-link] single-instance from_autostart=true args=3 deep_link_urls=2 matched=#2:host=auth "
                      "path=/callback state=- code_present=true error=- | #3:x\n"),
            std::string::npos)
      << text;
  // Both strings were among the arguments passed in, so finding either would mean that argument
  // text reached the log.
  EXPECT_EQ(text.find("secret-arg"), std::string::npos);
  EXPECT_EQ(text.find("code=x"), std::string::npos);
}

TEST_F(LaunchContext, NotWrittenAtInfo) {
  log::set_max_level(log::LevelFilter::Info);
  log_launch_context("process-start", false, {"velnor"}, {});
  EXPECT_EQ(lines(), "");
}

}  // namespace
}  // namespace velnor
