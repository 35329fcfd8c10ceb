// The stored log level read at start, setup's start-up lines and the runtime
// level change.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "logging/log_level.h"
#include "logging/logging.h"
#include "test_env.h"
#include "test_files.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;
using velnor::testing::read_file;
using velnor::testing::ScopedEnv;
using velnor::testing::TempProfile;

// Builds a store file whose value is wrapped in an envelope. The envelope's revision equals the
// file's "__revision", both 2, which marks the value as committed. The null is a placeholder,
// because a "replace" patch needs an existing target. Dots have no meaning in a JSON pointer, so
// "local.app.logLevel" is one key.
json committed_envelope(const json& value) {
  return json::parse(R"({"__revision": 2,
    "local.app.logLevel": {"__velnorStoreEnvelope": 1, "deleted": false, "mutationId": "local.json:a:2:1",
                           "mutationKeys": ["local.app.logLevel"], "revision": 2, "value": null},
    "__lastMutation": {"__velnorStoreMutation": 1, "keys": ["local.app.logLevel"],
                       "mutationId": "local.json:a:2:1", "revision": 2}})")
      .patch(json::array({{{"op", "replace"}, {"path", "/local.app.logLevel/value"}, {"value", value}}}));
}

// Three outcomes are covered. A known lower-case level is used. A wrong string, number or object
// is reported as an error and the default applies. A missing file, missing key, null or non-object
// root gives the default without an error. The last row lowers the file's revision to 1, so its
// envelope at revision 2 counts as not committed and is ignored silently.
TEST(ReadLogLevelFile, ReadsTheStoredLevelByTheSingleKeyRule) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    // Empty means the default applies, and both the expected effective level and the expected
    // source are worked out from it.
    std::optional<LogLevel> configured;
    const char* error;  // "{path}" stands for the file's path
  } cases[] = {
      {"no file", std::nullopt, std::nullopt, nullptr},
      {"debug", R"({"local.app.logLevel": "debug"})", LogLevel::Debug, nullptr},
      {"off", R"({"local.app.logLevel": "off"})", LogLevel::Off, nullptr},
      {"info", R"({"other": 1, "local.app.logLevel": "info"})", LogLevel::Info, nullptr},
      {"verbose", R"({"local.app.logLevel": "verbose"})", std::nullopt, "invalid local.app.logLevel in {path}"},
      {"capitals", R"({"local.app.logLevel": "DEBUG"})", std::nullopt, "invalid local.app.logLevel in {path}"},
      {"number", R"({"local.app.logLevel": 4})", std::nullopt, "invalid local.app.logLevel in {path}"},
      {"object", R"({"local.app.logLevel": {"level": "debug"}})", std::nullopt,
       "invalid local.app.logLevel in {path}"},
      {"nested objects", R"({"local": {"app": {"logLevel": "debug"}}})", std::nullopt, nullptr},
      {"null", R"({"local.app.logLevel": null})", std::nullopt, nullptr},
      {"array root", "[1, 2]", std::nullopt, nullptr},
      {"committed envelope", committed_envelope("debug").dump(), LogLevel::Debug, nullptr},
      {"envelope newer than the file",
       committed_envelope("debug").patch(json::parse(R"([{"op":"replace","path":"/__revision","value":1}])")).dump(),
       std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so the "no file" case and the others never see a file left by an
    // earlier one.
    TempProfile profile;
    fs::path path = profile.dir() / "local.json";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // it is read.
    if (c.content) std::ofstream(path) << *c.content;
    LogLevelRecord record = read_log_level_file(path);
    EXPECT_EQ(record.configured, c.configured) << c.name;
    EXPECT_EQ(record.effective, c.configured.value_or(LogLevel::Info)) << c.name;
    EXPECT_EQ(record.source, c.configured ? LogLevelSource::LocalSetting : LogLevelSource::ReleaseDefault) << c.name;
    // The path is recorded even when the file does not exist or its value is refused.
    EXPECT_EQ(record.local_store_path, path.string()) << c.name;
    std::optional<std::string> error;
    if (c.error) {
      error = c.error;
      // The path is known only at run time, so it is filled in here; 6 is the length of "{path}".
      error->replace(error->find("{path}"), 6, path.string());
    }
    EXPECT_EQ(record.local_store_error, error) << c.name;
  }
}

TEST(ReadLogLevelFile, ReportsUnreadableAndMalformedFiles) {
  TempProfile profile;
  fs::path dir_path = profile.dir() / "local.json";
  // A folder in the file's place makes the read itself fail, with errno 21 on Linux, and that is
  // reported, unlike a missing file.
  fs::create_directories(dir_path);
  EXPECT_EQ(read_log_level_file(dir_path).local_store_error,
            "read " + dir_path.string() + ": Is a directory (os error 21)");

  // Uses its own subfolder because the name local.json is already taken by the folder above.
  fs::path bad = profile.dir() / "bad" / "local.json";
  fs::create_directories(bad.parent_path());
  std::ofstream(bad) << "{not json";
  LogLevelRecord record = read_log_level_file(bad);
  ASSERT_TRUE(record.local_store_error.has_value());
  // rfind with position 0 tests for a prefix. The remaining words come from the JSON parser, so
  // they are left unchecked.
  EXPECT_EQ(record.local_store_error->rfind("parse " + bad.string() + ": parse error at line 1", 0), 0u)
      << *record.local_store_error;
  // A file that cannot be parsed still leaves a usable level.
  EXPECT_EQ(record.effective, LogLevel::Info);
}

TEST(ReadStartupLogLevel, ReadsLocalJsonInTheConfigFolder) {
  TempProfile profile;
  fs::create_directories(profile.root() / "config");
  // The function takes no argument, so it has to find this file from the storage root by itself.
  std::ofstream(profile.root() / "config" / "local.json") << R"({"local.app.logLevel": "debug"})";
  LogLevelRecord record = read_startup_log_level();
  EXPECT_EQ(record.effective, LogLevel::Debug);
  EXPECT_EQ(record.local_store_path, (profile.root() / "config" / "local.json").string());
}

TEST(ReadStartupLogLevel, WithoutAStorageRootKeepsTheReason) {
  // Without a storage root there is no path to build. The reason goes into the error field instead
  // of failing the call, so the program can still start at info.
  ScopedEnv local("LOCALAPPDATA", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt), home("HOME", std::nullopt);
  LogLevelRecord record = read_startup_log_level();
  EXPECT_EQ(record.local_store_path, std::nullopt);
  EXPECT_EQ(record.local_store_error, "LOCALAPPDATA is not set");
  EXPECT_EQ(record.effective, LogLevel::Info);
}

TEST(LogLevelInfo, HasItsKeysInOrder) {
  // A record left as constructed already describes the default. Unset fields are written as null
  // instead of being left out, so readers always find the same keys.
  LogLevelRecord record;
  EXPECT_EQ(json(record).dump(),
            R"({"effectiveLevel":"info","levelSource":"release-default","configuredLevel":null,)"
            R"("localStorePath":null,"localStoreError":null})");
  // The record does not derive one field from another: configured, effective and source have to be
  // set together to stay consistent.
  record.configured = LogLevel::Off;
  record.effective = LogLevel::Off;
  record.source = LogLevelSource::LocalSetting;
  record.local_store_path = "/p/local.json";
  record.local_store_error = "e";
  EXPECT_EQ(json(record).dump(),
            R"({"effectiveLevel":"off","levelSource":"local-setting","configuredLevel":"off",)"
            R"("localStorePath":"/p/local.json","localStoreError":"e"})");
}

// The service writing to a private Velnor.log, filtered by the state's cell.
class LevelLines : public ::testing::Test {
 protected:
  // The state has to exist before the service, which is handed the state's level cell. Since the
  // cell is shared, a later level change in the state reaches the running service without a
  // rebuild.
  void start(LogLevelRecord record) {
    state_ = std::make_shared<RuntimeLogState>(std::move(record));
    ASSERT_TRUE(log::build_service({profile_.root() / "logs", "Velnor", false, state_->level_cell()}));
  }
  void TearDown() override {
    // The service must stop before the temporary profile is destroyed, and the process-wide level
    // is raised again for later tests.
    log::shutdown_service();
    log::set_max_level(log::LevelFilter::Trace);
  }
  std::string lines() {
    // Without the flush, lines still held by the service would be missing and the checks for
    // absent text would pass for the wrong reason.
    log::flush();
    return read_file(profile_.root() / "logs" / "Velnor.log");
  }
  TempProfile profile_;
  // Empty until `start` is called, so each test calls it before using the state.
  std::shared_ptr<RuntimeLogState> state_;
};

TEST_F(LevelLines, StartupAtTheDefaultWritesOneLine) {
  LogLevelRecord record;
  record.local_store_path = "/p/local.json";
  start(record);
  apply_startup_log_level(*state_);
  // The effective level of the record becomes the process-wide maximum.
  EXPECT_EQ(log::max_level(), log::LevelFilter::Info);
  std::string text = lines();
  EXPECT_NE(text.find("INFO  velnor_lib [logs] startup configured=none effective=info source=release-default\n"),
            std::string::npos)
      << text;
  // The store path is written at debug level, so at info it is filtered out, and with no error
  // there is no warning either.
  EXPECT_EQ(text.find("local-store"), std::string::npos) << text;
}

TEST_F(LevelLines, StartupAtDebugWritesThePathAndTheError) {
  LogLevelRecord record;
  record.configured = LogLevel::Debug;
  record.effective = LogLevel::Debug;
  record.source = LogLevelSource::LocalSetting;
  record.local_store_path = "/p/local.json";
  // The record is made by hand, so a valid level and a read error can appear together and all
  // three start-up lines are written.
  record.local_store_error = "read /p/local.json: boom";
  start(record);
  apply_startup_log_level(*state_);
  EXPECT_EQ(log::max_level(), log::LevelFilter::Debug);
  std::string text = lines();
  // Each line has its own level: the summary is INFO, the path DEBUG and the read error WARN. Only
  // at debug do all three pass.
  EXPECT_NE(text.find("INFO  velnor_lib [logs] startup configured=debug effective=debug source=local-setting\n"),
            std::string::npos);
  EXPECT_NE(text.find("DEBUG velnor_lib [logs] local-store path=/p/local.json\n"), std::string::npos);
  EXPECT_NE(text.find("WARN  velnor_lib [logs] local-store read failed: read /p/local.json: boom\n"),
            std::string::npos);
}

TEST_F(LevelLines, StartupWithAnInvalidValueWarnsAtInfo) {
  // The stored file lives in a second profile, apart from the one that receives the log.
  TempProfile stored;
  fs::path path = stored.dir() / "local.json";
  std::ofstream(path) << R"({"local.app.logLevel": "verbose"})";
  // "verbose" is refused, so the record has no configured level, the effective level is info and
  // the error is filled in. A warning passes at info, so the user learns why the setting had no
  // effect.
  start(read_log_level_file(path));
  apply_startup_log_level(*state_);
  std::string text = lines();
  EXPECT_NE(text.find("[logs] startup configured=none effective=info source=release-default"), std::string::npos);
  EXPECT_NE(text.find("WARN  velnor_lib [logs] local-store read failed: invalid local.app.logLevel in"),
            std::string::npos)
      << text;
}

TEST_F(LevelLines, StartupAtOffWritesNothing) {
  LogLevelRecord record;
  record.configured = LogLevel::Off;
  record.effective = LogLevel::Off;
  record.source = LogLevelSource::LocalSetting;
  // Gives the start-up code something to warn about, which shows that off silences even that
  // warning.
  record.local_store_error = "x";
  start(record);
  apply_startup_log_level(*state_);
  EXPECT_EQ(log::max_level(), log::LevelFilter::Off);
  // An error is the most severe level, so if this is dropped, less severe lines are too.
  log::error("velnor_lib", "after off");
  EXPECT_EQ(lines(), "");
}

TEST_F(LevelLines, RuntimeChangeKeepsTheStartupPathAndError) {
  LogLevelRecord startup;
  startup.local_store_path = "/p/local.json";
  startup.local_store_error = "invalid local.app.logLevel in /p/local.json";
  start(startup);
  apply_startup_log_level(*state_);

  // Runtime input follows the same case-sensitive rule as the file, but the message quotes the
  // value instead of naming a path.
  auto refused = set_runtime_log_level(*state_, "DEBUG");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid local.app.logLevel: DEBUG");
  // A refused level must leave no trace: the source in the state, the cell (3 is info) and the
  // process-wide level are all as start-up left them.
  EXPECT_EQ(state_->get().source, LogLevelSource::ReleaseDefault);
  EXPECT_EQ(state_->level_cell()->load(), 3);
  EXPECT_EQ(log::max_level(), log::LevelFilter::Info);

  // The order matters: the loop ends at info, so the debug line after it has to be dropped. The
  // update line is written at info level and therefore shows for both values.
  for (const char* level : {"debug", "info"}) {
    auto updated = set_runtime_log_level(*state_, level);
    ASSERT_TRUE(updated) << level;
    json info = *updated;
    EXPECT_EQ(info["effectiveLevel"], level);
    EXPECT_EQ(info["configuredLevel"], level);
    EXPECT_EQ(info["levelSource"], "local-setting");
    // A runtime change replaces the level and its source but keeps what start-up found about the
    // store file, including the old error.
    EXPECT_EQ(info["localStorePath"], "/p/local.json");
    EXPECT_EQ(info["localStoreError"], "invalid local.app.logLevel in /p/local.json");
    // The returned record and the stored one must match, so a later query gives the same answer as
    // the change did.
    EXPECT_EQ(json(state_->get()), info);
  }
  log::debug("velnor_lib", "debug-after-info");

  ASSERT_TRUE(set_runtime_log_level(*state_, "off"));
  // The level is held in two places, the cell read by the service and the global maximum. Both
  // must move, or one would still filter by the old level.
  EXPECT_EQ(state_->level_cell()->load(), 0);
  EXPECT_EQ(log::max_level(), log::LevelFilter::Off);
  log::error("velnor_lib", "error-after-off");

  std::string text = lines();
  EXPECT_NE(text.find("INFO  velnor_lib [logs] level updated configured=debug effective=debug source=local-setting\n"),
            std::string::npos);
  EXPECT_NE(text.find("INFO  velnor_lib [logs] level updated configured=info effective=info source=local-setting\n"),
            std::string::npos);
  // The update line is written after the new level takes effect. Written before, it would have
  // passed at info and appeared here.
  EXPECT_EQ(text.find("configured=off"), std::string::npos);
  EXPECT_EQ(text.find("debug-after-info"), std::string::npos);
  EXPECT_EQ(text.find("error-after-off"), std::string::npos);
}

}  // namespace
}  // namespace velnor
