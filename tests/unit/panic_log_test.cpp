// The panic hook: the record and crash-log entry, panic.log rotation, the
// error line, command handlers that throw, and the fatal paths (signals,
// uncaught exceptions, fatal start-up failures) in child processes.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/command_dispatcher.h"
#include "logging/logging.h"
#include "logging/panic_log.h"
#include "test_env.h"
#include "test_files.h"

namespace velnor::panic {
namespace {

namespace fs = std::filesystem;
using velnor::testing::read_file;
using velnor::testing::count_of;
using velnor::testing::TempProfile;
using velnor::testing::TestHost;

// Tests how a crash is recorded, from the text of a record to the entry left behind by a dying
// process. The first tests check the formatting functions alone. The PanicLog fixture then calls
// report and append_crash_log_entry inside a private profile and reads panic.log and the normal
// log back. The fatal cases run in child processes, which must end with the expected signal or
// exit code and leave their entry for the parent to read.
TEST(PanicRecord, FormatAndMasking) {
  EXPECT_EQ(panic_record("main", "src/x.cpp:1:2", "boom", "   0: f\n"),
            "[panic] thread='main' at src/x.cpp:1:2 \xE2\x80\x94 boom\nbacktrace:\n   0: f\n");
  EXPECT_EQ(panic_record("<unnamed>", "", "open /home/alice/x failed", "   0: g (/home/bob/bin/velnor)\n"),
            "[panic] thread='<unnamed>' at <unknown> \xE2\x80\x94 open /home/<user>/x failed\nbacktrace:\n"
            "   0: g (/home/<user>/bin/velnor)\n");
  EXPECT_EQ(crash_log_entry(1700000000, "rec"), "[unix_ts=1700000000] rec\n\n");
  EXPECT_EQ(crash_log_entry(-5, "rec"), "[unix_ts=0] rec\n\n");
}

TEST(PanicRecord, ExceptionPayloads) {
  // Takes its argument by value, so the literal is thrown as a const char* and the others as their
  // own types. Payloads that are neither exceptions nor text get the fixed placeholder.
  auto message_of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return current_exception_message();
    }
  };
  EXPECT_EQ(message_of(std::runtime_error("boom")), "boom");
  EXPECT_EQ(message_of(std::string("text")), "text");
  EXPECT_EQ(message_of("literal"), "literal");
  EXPECT_EQ(message_of(42), "<non-string panic payload>");
  // Outside a catch block there is no current exception, and the placeholder is returned instead
  // of failing.
  EXPECT_EQ(current_exception_message(), "<non-string panic payload>");
}

TEST(PanicRecord, BacktraceNamesFrames) {
  std::string trace = capture_backtrace();
  // Searching backwards from position 0 can only match at the start, so this tests that the trace
  // begins with frame 0.
  EXPECT_EQ(trace.rfind("   0: ", 0), 0u) << trace;
  EXPECT_NE(trace.find("\n   1: "), std::string::npos) << trace;
}

class PanicLog : public ::testing::Test {
 protected:
  // Runs after each test, also those that built no log service, and undoes the level that one test
  // turns off.
  void TearDown() override {
    log::shutdown_service();
    log::set_max_level(log::LevelFilter::Trace);
  }
  void build_log() { ASSERT_TRUE(log::build_service({logs(), "Velnor", false, cell_})); }
  fs::path logs() const { return profile_.root() / "logs"; }
  // Reads without flushing anything, so an entry has to be on disk by the time report returns.
  std::string panic_text() const { return read_file(logs() / "panic.log"); }
  // The normal log needs a flush before it is read, unlike panic.log.
  std::string log_text() {
    log::flush();
    return read_file(logs() / "Velnor.log");
  }
  TempProfile profile_;
  std::shared_ptr<log::LevelCell> cell_ = std::make_shared<log::LevelCell>(3);
};

TEST_F(PanicLog, ReportWritesTheEntryAndTheErrorLine) {
  build_log();
  // The Windows-style path shows that user names are masked in that form too, in the crash entry
  // as well as in the error line.
  report("boom C:\\Users\\alice\\x", "src/a.cpp:3:4");
  std::string entry = panic_text();
  EXPECT_EQ(entry.rfind("[unix_ts=", 0), 0u);
  EXPECT_NE(entry.find("] [panic] thread='main' at src/a.cpp:3:4 \xE2\x80\x94 boom C:\\Users\\<user>\\x\nbacktrace:\n"),
            std::string::npos)
      << entry;
  EXPECT_EQ(entry.substr(entry.size() - 2), "\n\n");
  EXPECT_EQ(entry.find("alice"), std::string::npos);
  std::string lines = log_text();
  EXPECT_NE(lines.find("ERROR velnor_lib [panic] thread='main' at src/a.cpp:3:4"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("alice"), std::string::npos);

  report("second");
  EXPECT_EQ(count_of(panic_text(), "[unix_ts="), 2u);
  // Each entry ends with an empty line, so the second starts cleanly after it and the file can be
  // split there.
  EXPECT_NE(panic_text().find("\n\n[unix_ts="), std::string::npos);
}

TEST_F(PanicLog, WrittenWhileLoggingIsOff) {
  build_log();
  // Both switches are turned off, the global level and the service's own cell. The crash entry
  // must not depend on either, while the normal log stays empty.
  log::set_max_level(log::LevelFilter::Off);
  cell_->store(0);
  report("while off");
  EXPECT_NE(panic_text().find("while off"), std::string::npos);
  EXPECT_EQ(log_text(), "");
}

TEST_F(PanicLog, MissingLogsFolderIsCreated) {
  EXPECT_FALSE(fs::exists(logs()));
  report("first panic");
  EXPECT_NE(panic_text().find("first panic"), std::string::npos);
}

TEST_F(PanicLog, UnnamedThreadIsRecordedSo) {
  std::thread([] { report("from a worker"); }).join();
  EXPECT_NE(panic_text().find("[panic] thread='<unnamed>' at <unknown>"), std::string::npos);
}

TEST_F(PanicLog, RotatesAboveTenMebibytes) {
  // The limit is exclusive: a file of exactly kPanicLogRotateBytes is still appended to, and one
  // byte more moves it aside.
  struct Case {
    uint64_t size;
    bool rotated;
  } cases[] = {{kPanicLogRotateBytes, false}, {kPanicLogRotateBytes + 1, true}};
  for (const auto& c : cases) {
    fs::remove_all(logs());
    fs::create_directories(logs());
    std::ofstream(logs() / "panic.log.old") << "older";
    std::ofstream(logs() / "panic.log") << "x";
    // Stretches the one-byte file to the wanted size without writing megabytes of content.
    fs::resize_file(logs() / "panic.log", c.size);
    append_crash_log_entry(logs(), "ENTRY\n\n");
    if (c.rotated) {
      // The size shows that the full log replaced the older backup, so one backup is kept and not
      // a series.
      EXPECT_EQ(fs::file_size(logs() / "panic.log.old"), c.size);
      EXPECT_EQ(panic_text(), "ENTRY\n\n");
    } else {
      EXPECT_EQ(read_file(logs() / "panic.log.old"), "older");
      // The 7 is the length of the entry: five letters and two line breaks.
      EXPECT_EQ(fs::file_size(logs() / "panic.log"), c.size + 7);
    }
  }
}

TEST_F(PanicLog, ThrowingCommandHandlerAnswersAndIsRecorded) {
  TestHost t;
  commands::HandlerTable table;
  table.bind("greet", [](commands::CommandCall&) -> commands::CommandResult { throw std::runtime_error("boom"); });
  commands::CommandDispatcher dispatcher(t.host().app(), std::move(table));
  dispatcher.set_panic_reporter(report_command_panic);
  // Stays empty until the callback runs, so the check below also catches a dispatcher that
  // swallows the exception and never answers.
  std::optional<commands::CommandResult> result;
  dispatcher.dispatch(
      commands::InvokeRequest{"greet", {{"name", "x"}}, false, "main", [&](commands::CommandResult r) { result = r; }});
  ASSERT_TRUE(result && !result->ok());
  EXPECT_EQ(result->error(), json("command greet panicked: boom"));
  // A command has no source position to report, so its name takes that place in the record.
  EXPECT_NE(panic_text().find("at command greet \xE2\x80\x94 boom\n"), std::string::npos) << panic_text();
  // The real host still serves commands afterwards.
  EXPECT_TRUE(t.call("greet", {{"name", "y"}}).ok());
}

// ---- fatal paths, each in a child process ----

// Forked children share the parent's private profile, so the parent reads
// what they wrote.
using PanicDeath = PanicLog;

TEST_F(PanicDeath, FatalSignalAppendsAnEntry) {
  // The statement runs in a child process, and the last argument is matched against what the child
  // wrote to standard error. The parent itself never installs the hook or crashes.
  EXPECT_EXIT(
      {
        install_hook();
        volatile int* nowhere = nullptr;
        *nowhere = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "fatal signal SIGSEGV at address 0x0");
  std::string entry = panic_text();
  EXPECT_EQ(entry.rfind("[unix_ts=", 0), 0u) << entry;
  // On the signal path the first frame starts with a raw address.
  EXPECT_NE(entry.find("] [panic] thread='main' at <unknown> \xE2\x80\x94 fatal signal SIGSEGV at address 0x0\n"
                       "backtrace:\n   0: 0x"),
            std::string::npos)
      << entry;
  EXPECT_EQ(entry.substr(entry.size() - 2), "\n\n");
}

TEST_F(PanicDeath, RaisedAbortIsRecordedOnce) {
  EXPECT_EXIT(
      {
        install_hook();
        std::raise(SIGABRT);
      },
      ::testing::KilledBySignal(SIGABRT), "fatal signal SIGABRT");
  // The process still has to die of SIGABRT after the entry is written, and that must not produce
  // a second one.
  EXPECT_EQ(count_of(panic_text(), "[unix_ts="), 1u);
}

TEST_F(PanicDeath, UncaughtExceptionIsRecordedOnce) {
  // An uncaught exception ends in std::terminate and then SIGABRT, so two handlers could each
  // record it. One entry, carrying the exception's masked message, shows that the signal adds
  // nothing.
  EXPECT_EXIT(
      {
        install_hook();
        std::thread([] { throw std::runtime_error("escaped /home/alice/x"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "escaped /home/<user>/x");
  std::string entry = panic_text();
  EXPECT_EQ(count_of(entry, "[unix_ts="), 1u) << entry;
  EXPECT_NE(entry.find("thread='<unnamed>' at <unknown> \xE2\x80\x94 escaped /home/<user>/x\n"), std::string::npos)
      << entry;
}

TEST_F(PanicDeath, FatalStartupFailureExitsWith101) {
  EXPECT_EXIT(
      {
        install_hook();
        fatal("client logs dir unavailable: nope");
      },
      ::testing::ExitedWithCode(101), "client logs dir unavailable: nope");
  std::string entry = panic_text();
  // fatal is given only a message, yet the entry names this source file, so the location is that
  // of the caller.
  EXPECT_NE(entry.find("panic_log_test.cpp:"), std::string::npos) << entry;
  EXPECT_NE(entry.find(" \xE2\x80\x94 client logs dir unavailable: nope\n"), std::string::npos) << entry;
}

TEST_F(PanicDeath, FatalBeforeTheHookReachesStandardErrorOnly) {
  // install_hook is left out on purpose: the exit code stays 101 and the message is still printed,
  // but no panic.log is created.
  EXPECT_EXIT(fatal("too early"), ::testing::ExitedWithCode(101), "too early");
  EXPECT_FALSE(fs::exists(logs() / "panic.log"));
}

}  // namespace
}  // namespace velnor::panic
