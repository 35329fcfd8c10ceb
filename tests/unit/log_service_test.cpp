// The log service: which records reach the file, the file line, masking of
// user paths, the rotation of Velnor.log and the web UI's log calls.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "logging/log_sinks.h"
#include "logging/logging.h"
#include "services/log_service.h"
#include "test_env.h"
#include "test_files.h"

namespace velnor::log {
namespace {

namespace fs = std::filesystem;
using velnor::testing::read_file;
using velnor::testing::TempProfile;

// The service writing only to Velnor.log in a private profile.
class LogFileFixture : public ::testing::Test {
 protected:
  // Called by the tests themselves, since each picks its own level. The service gets the cell the
  // fixture keeps, so a later store through cell_ changes the filter without building again.
  void build(uint8_t cell_value) {
    cell_->store(cell_value);
    ASSERT_TRUE(build_service({logs_dir(), "Velnor", false, cell_}));
  }
  // The service and the maximum level are global to the process. A Warn left over from one test
  // could silence info records in the next, so Trace is restored.
  void TearDown() override {
    shutdown_service();
    set_max_level(LevelFilter::Trace);
  }
  fs::path logs_dir() const { return profile_.root() / "logs"; }
  // Flushes first because a record may still be buffered when the logging call returns.
  std::string file_text() {
    flush();
    return read_file(logs_dir() / "Velnor.log");
  }

  TempProfile profile_;
  std::shared_ptr<LevelCell> cell_ = std::make_shared<LevelCell>(3);
};

TEST_F(LogFileFixture, InfoRecordIsOneFileLine) {
  build(3);
  info("velnor_lib::commands::window", "opened");
  info("velnor_lib", "root");
  std::string text = file_text();
  // Anchored at both ends, so an extra line fails the test. Level names are padded to five
  // characters, hence two spaces after INFO. Only the last part of a target is printed:
  // velnor_lib::commands::window becomes window, and velnor_lib stays whole.
  std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO  window opened\n)"
                  R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO  velnor_lib root\n$)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LogFileFixture, LevelCellDecidesWhatPasses) {
  // Higher cell values admit more detail: 3 passes info, 4 debug, 5 trace. At 4 a debug record
  // passes for velnor_lib but not for curl or its child curl::pool.
  struct Case {
    uint8_t cell;
    Level level;
    const char* target;
    bool written;
  } cases[] = {
      {0, Level::Error, "velnor_lib", false},  // off writes nothing, errors included
      {3, Level::Info, "velnor_lib", true},     {3, Level::Debug, "velnor_lib", false},
      {4, Level::Debug, "velnor_lib", true},    {4, Level::Debug, "curl", false},  // quiet target held at info
      {4, Level::Debug, "curl::pool", false},   {4, Level::Info, "curl", true},
      {5, Level::Trace, "velnor_lib", true},    {9, Level::Debug, "velnor_lib", false},  // above 5 counts as info
      {9, Level::Info, "velnor_lib", true},
  };
  build(3);
  for (const auto& c : cases) {
    cell_->store(c.cell);
    // The file keeps the lines of earlier rows, so the marker is built from the whole row;
    // otherwise a refused record could be mistaken for one written before.
    std::string marker = "case-" + std::to_string(c.cell) + "-" + std::string(level_name(c.level)) + "-" + c.target;
    EXPECT_EQ(enabled(c.level, c.target), c.written) << marker;
    write(c.level, c.target, marker);
    EXPECT_EQ(file_text().find(marker) != std::string::npos, c.written) << marker;
  }
}

TEST_F(LogFileFixture, GlobalMaximumStopsRecordsBeforeTheFilter) {
  // Cell value 5 admits trace, so the info record below can only be stopped by the global maximum
  // of Warn.
  build(5);
  EXPECT_EQ(max_level(), LevelFilter::Trace);
  set_max_level(LevelFilter::Warn);
  info("velnor_lib", "hidden-info");
  warn("velnor_lib", "shown-warn");
  std::string text = file_text();
  EXPECT_EQ(text.find("hidden-info"), std::string::npos);
  EXPECT_NE(text.find("WARN  velnor_lib shown-warn"), std::string::npos);
}

TEST_F(LogFileFixture, NoLineCarriesAUserNameInAPath) {
  build(3);
  info("velnor_lib", "read /home/alice/.local/share/Velnor/config/local.json and C:\\Users\\bob\\x");
  std::string text = file_text();
  EXPECT_EQ(text.find("alice"), std::string::npos) << text;
  EXPECT_EQ(text.find("bob"), std::string::npos) << text;
  EXPECT_NE(text.find("read /home/<user>/.local/share/Velnor/config/local.json and C:\\Users\\<user>\\x"),
            std::string::npos);
}

TEST_F(LogFileFixture, WebUiLogCallsReachTheFile) {
  // Level 4 is needed for the numbered debug call; at 3 its line would be filtered out.
  build(4);
  services::LogShellService service;
  // Numbers run opposite to the level cell: 5 is error and 2 is debug, while 6 is out of range. A
  // null location counts as absent, but a number is refused.
  struct Case {
    json args;
    std::optional<std::string> error;
  } cases[] = {
      {{{"level", "info"}, {"message", "hello"}, {"location", "boot@velnor://localhost/assets/main-app-42wCDZco.js:3:9"}},
       std::nullopt},
      {{{"level", 5}, {"message", "numbered error"}}, std::nullopt},
      {{{"level", 2}, {"message", "numbered debug"}, {"location", nullptr}}, std::nullopt},
      {{{"level", "verbose"}, {"message", "x"}},
       "invalid args `level` for command `log`: expected one of error, warn, info, debug, trace, or a number from 1 to 5"},
      {{{"level", 6}, {"message", "x"}},
       "invalid args `level` for command `log`: expected one of error, warn, info, debug, trace, or a number from 1 to 5"},
      {{{"level", "info"}}, "invalid args `message` for command `log`: expected a string"},
      {{{"level", "info"}, {"message", "x"}, {"location", 3}},
       "invalid args `location` for command `log`: expected a string"},
  };
  for (auto& c : cases) {
    std::optional<commands::CommandResult> reply;
    // The callback fills a local, so the test relies on handle answering before it returns. An
    // empty optional means no reply came at all.
    service.handle({"log", c.args, "main", [&](commands::CommandResult r) { reply = std::move(r); }});
    ASSERT_TRUE(reply.has_value());
    if (c.error) {
      ASSERT_FALSE(reply->ok()) << c.args.dump();
      EXPECT_EQ(reply->error(), json(*c.error));
    } else {
      ASSERT_TRUE(reply->ok()) << c.args.dump();
      EXPECT_TRUE(reply->value().is_null());
    }
  }
  std::optional<commands::CommandResult> unknown;
  service.handle({"flush", json::object(), "main", [&](commands::CommandResult r) { unknown = std::move(r); }});
  ASSERT_TRUE(unknown && !unknown->ok());
  EXPECT_EQ(unknown->error(), json("command flush is not a command of the log service"));

  std::string text = file_text();
  // The target suffix comes from the location: main-app-42wCDZco.js:3:9 is cut down to main-app.
  // Calls without a location are logged under plain webview.
  EXPECT_NE(text.find("INFO  webview/main-app hello\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR webview numbered error\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DEBUG webview numbered debug\n"), std::string::npos) << text;
}

// ---- rotation of the file output ----

class Rotation : public ::testing::Test {
 protected:
  // 2024-03-05 07:08:09 UTC, one second later at every rotation.
  static constexpr int64_t kStart = 1709622489;

  // The clock reads step_ at each call, so a test moves time by changing step_. The lambda holds
  // this, so the sink must not outlive the fixture. Start-up rotation and pruning are done by the
  // time the sink is returned.
  std::shared_ptr<RotatingFileSink> make_sink(uint64_t max_bytes = 100) {
    auto sink = std::make_shared<RotatingFileSink>(dir_, "Velnor", max_bytes, 5, [this] {
      return Clock::time_point(std::chrono::seconds(kStart + step_));
    });
    EXPECT_TRUE(sink->open_at_start());
    return sink;
  }
  // 53 bytes a line: with a limit of 100 every second line rotates.
  static void write_line(RotatingFileSink& sink, const std::string& text) {
    // Fixing the text at 20 characters fixes the line: 23 for the time, 5 for the level, 1 for the
    // target, 3 spaces and a newline make 53. The log_msg only refers to the string, so message
    // must live until log returns.
    std::string message = text;
    message.resize(20, '.');
    spdlog::details::log_msg msg(spdlog::source_loc{}, "t", spdlog::level::info, message);
    sink.log(msg);
    sink.flush();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order. After sorting, Velnor.log comes first because a
    // dot sorts before an underscore.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Plants files before a sink exists, so it creates the directory itself. The temporary stream
  // closes at the end of its statement, which puts the full size on disk before the sink looks.
  void touch(const std::string& name, size_t size = 1) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name) << std::string(size, 'x');
  }

  TempProfile profile_;
  fs::path dir_ = profile_.root() / "logs";
  int64_t step_ = 0;
};

TEST_F(Rotation, FullFileMovesToAUtcStampedName) {
  auto sink = make_sink();
  write_line(*sink, "first");
  write_line(*sink, "second");  // would pass 100 bytes: rotates first
  EXPECT_EQ(names(), (std::vector<std::string>{"Velnor.log", "Velnor_2024-03-05_07-08-09.log"}));
  EXPECT_NE(read_file(dir_ / "Velnor_2024-03-05_07-08-09.log").find("first"), std::string::npos);
  std::string current = read_file(dir_ / "Velnor.log");
  EXPECT_NE(current.find("second"), std::string::npos);
  EXPECT_EQ(current.find("first"), std::string::npos);
}

TEST_F(Rotation, KeepsFiveCopiesAndDeletesTheOldestFirst) {
  auto sink = make_sink();
  write_line(*sink, "line-0");
  // step_ rises only after the write, so the six rotations are stamped 09 to 14. Five copies may
  // stay, so 09 must be gone.
  for (int i = 1; i <= 6; ++i) {
    write_line(*sink, "line-" + std::to_string(i));
    ++step_;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"Velnor.log", "Velnor_2024-03-05_07-08-10.log",
                                               "Velnor_2024-03-05_07-08-11.log", "Velnor_2024-03-05_07-08-12.log",
                                               "Velnor_2024-03-05_07-08-13.log", "Velnor_2024-03-05_07-08-14.log"}));
  EXPECT_NE(read_file(dir_ / "Velnor.log").find("line-6"), std::string::npos);
}

TEST_F(Rotation, SameStampMovesTheEarlierCopyToBak) {
  auto sink = make_sink();
  write_line(*sink, "alpha");
  write_line(*sink, "beta");
  // The 09 name already holds alpha when beta has to move there. Renaming the older copy to .bak
  // first keeps alpha from being overwritten.
  write_line(*sink, "gamma");  // same second as the first rotation
  EXPECT_EQ(names(), (std::vector<std::string>{"Velnor.log", "Velnor_2024-03-05_07-08-09.bak",
                                               "Velnor_2024-03-05_07-08-09.log"}));
  EXPECT_NE(read_file(dir_ / "Velnor_2024-03-05_07-08-09.bak").find("alpha"), std::string::npos);
  EXPECT_NE(read_file(dir_ / "Velnor_2024-03-05_07-08-09.log").find("beta"), std::string::npos);
}

TEST_F(Rotation, OneLineLargerThanTheLimitGoesIntoAnEmptyFile) {
  // A 53-byte line exceeds 10 even on its own. Rotating an empty file would gain no room, so no
  // copy may appear.
  auto sink = make_sink(10);
  write_line(*sink, "big");
  EXPECT_EQ(names(), (std::vector<std::string>{"Velnor.log"}));
}

TEST_F(Rotation, StartRotatesAFullFileAndPrunesOldCopies) {
  // At start, a size equal to the limit already counts as full. The rotated file makes eight
  // stamped copies, so January 1 to 3 go. The notes file and the .bak are neither counted nor
  // deleted.
  touch("Velnor.log", 100);
  for (int day = 1; day <= 7; ++day) touch("Velnor_2024-01-0" + std::to_string(day) + "_00-00-00.log");
  touch("Velnor_notes.log");
  touch("Velnor_2024-01-01_00-00-00.bak");
  auto sink = make_sink();
  EXPECT_EQ(names(), (std::vector<std::string>{
                         "Velnor.log", "Velnor_2024-01-01_00-00-00.bak", "Velnor_2024-01-04_00-00-00.log",
                         "Velnor_2024-01-05_00-00-00.log",
                         "Velnor_2024-01-06_00-00-00.log", "Velnor_2024-01-07_00-00-00.log",
                         "Velnor_2024-03-05_07-08-09.log", "Velnor_notes.log"}));
  EXPECT_EQ(fs::file_size(dir_ / "Velnor.log"), 0u);
  EXPECT_EQ(rotated_log_stamps(dir_, "Velnor").size(), 5u);
}

TEST_F(Rotation, StartWithASmallFileAppendsAndKeepsTheFiveNewestCopies) {
  // One byte under the limit, so nothing rotates and the size stays 99. Pruning still runs and
  // drops the two oldest of seven copies.
  touch("Velnor.log", 99);
  for (int day = 1; day <= 7; ++day) touch("Velnor_2024-01-0" + std::to_string(day) + "_00-00-00.log");
  auto sink = make_sink();
  EXPECT_EQ(names(), (std::vector<std::string>{"Velnor.log", "Velnor_2024-01-03_00-00-00.log",
                                               "Velnor_2024-01-04_00-00-00.log", "Velnor_2024-01-05_00-00-00.log",
                                               "Velnor_2024-01-06_00-00-00.log", "Velnor_2024-01-07_00-00-00.log"}));
  EXPECT_EQ(fs::file_size(dir_ / "Velnor.log"), 99u);
}

}  // namespace
}  // namespace velnor::log
