// The log text a feedback report carries: the line and byte tails, the
// budget shared by the application log and the crash log, and the errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "diagnostics/user_report_bundle.h"
#include "test_env.h"
#include "test_files.h"

namespace velnor::diagnostics {
namespace {

namespace fs = std::filesystem;
using velnor::testing::TempProfile;
using velnor::testing::write_file;

// `count` lines of `width` bytes each, the last byte of each a "\n".
std::string lines(size_t count, size_t width, char fill = 'a') {
  std::string text;
  // The newline counts towards `width`, so the result is exactly count * width bytes, and the byte
  // sums in the tests below rest on that. `width` must be at least 1, since 0 would wrap round in
  // the unsigned subtraction.
  for (size_t i = 0; i < count; ++i) text += std::string(width - 1, fill) + "\n";
  return text;
}

TEST(TailText, KeepsTheLastLinesThenTheLastBytes) {
  struct Case {
    std::string name;
    std::string text;
    uint64_t limit;
    std::string expected;
    bool cut;
  };
  const std::string many = lines(300, 10);
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // Two limits apply: 200 lines, then `limit` bytes. The 300 lines of 10 bytes lose their first
  // 100, hence substr(1000). The 8-byte text with limit 5 starts at byte 3, its first newline. In
  // the 7-byte euro text the cut falls at byte 2, inside the first sign, so the start moves
  // forward to byte 4 and only 3 bytes remain.
  const Case cases[] = {
      {"empty", "", 100, "", false},
      {"short", "a\nb", 100, "a\nb", false},
      {"exactly 200 lines", lines(200, 3), 10'000, lines(200, 3), false},
      {"201 lines without a final newline", lines(200, 3) + "x", 10'000, lines(199, 3) + "x", true},
      {"300 lines", many, 48'000, many.substr(1000), true},
      {"bytes cut inside a line", "abc\ndef\n", 5, "\ndef\n", true},
      {"start moved to a character boundary", "a" + euro + euro, 5, euro, true},
  };
  for (const auto& c : cases) {
    auto tail = tail_text(c.text, c.limit);
    EXPECT_EQ(tail.text, c.expected) << c.name;
    EXPECT_EQ(tail.cut, c.cut) << c.name;
  }
}

class ReportBundle : public ::testing::Test {
 protected:
  fs::path logs() const { return profile_.root() / "logs"; }
  // A failure is recorded without ending the test; the null value returned then makes the callers'
  // size checks fail instead of dereferencing an absent bundle.
  json collect() {
    auto bundle = collect_user_report_bundle("Velnor");
    EXPECT_TRUE(bundle) << bundle.error();
    return bundle ? json(*bundle) : json();
  }
  TempProfile profile_;
};

TEST_F(ReportBundle, ASmallLogIsSentWhole) {
  write_file(logs() / "Velnor.log", lines(100, 8));
  json bundle = collect();
  ASSERT_EQ(bundle["sections"].size(), 1u);
  EXPECT_EQ(bundle["sections"][0].dump(),
            json({{"name", "Velnor.log"}, {"content", lines(100, 8)}, {"truncated", false}}).dump());
  EXPECT_EQ(bundle["totalBytes"], 800);
}

TEST_F(ReportBundle, ALargeLogTakesTheWholeBudget) {
  // 60,000 bytes in 60 lines stay under the line limit, so the 48,000-byte budget does the cutting
  // and the first 12,000 bytes go. Nothing is left for panic.log, which then gets no section
  // rather than an empty one.
  std::string log = lines(60, 1000, 'L');
  write_file(logs() / "Velnor.log", log);
  write_file(logs() / "panic.log", "panicked at main\n");
  json bundle = collect();
  ASSERT_EQ(bundle["sections"].size(), 1u);
  EXPECT_EQ(bundle["sections"][0]["content"], log.substr(12'000));
  EXPECT_EQ(bundle["sections"][0]["truncated"], true);
  EXPECT_EQ(bundle["totalBytes"], 48'000);
}

TEST_F(ReportBundle, ThePanicLogGetsWhatIsLeft) {
  // The application log uses 30,000 of the 48,000 bytes; the remaining 18,000 hold the last 60
  // panic lines of 300 bytes.
  write_file(logs() / "Velnor.log", lines(100, 300));
  write_file(logs() / "panic.log", lines(100, 300, 'p'));
  json bundle = collect();
  ASSERT_EQ(bundle["sections"].size(), 2u);
  EXPECT_EQ(bundle["sections"][1]["name"], "panic.log");
  EXPECT_EQ(bundle["sections"][1]["content"], lines(60, 300, 'p'));
  EXPECT_EQ(bundle["sections"][1]["truncated"], true);
  EXPECT_EQ(bundle["totalBytes"], 48'000);
}

TEST_F(ReportBundle, TakesOnlyTheNewestApplicationLog) {
  write_file(logs() / "Velnor_2024-01-01_00-00-00.log", "old\n");
  write_file(logs() / "Velnor.log", "new\n");
  // Access and modification time, both 1000 seconds after the epoch. The two files are written
  // moments apart, so one is backdated to make their order certain.
  struct timespec old_time[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (logs() / "Velnor_2024-01-01_00-00-00.log").c_str(), old_time, 0), 0);
  json bundle = collect();
  ASSERT_EQ(bundle["sections"].size(), 1u);
  EXPECT_EQ(bundle["sections"][0]["name"], "Velnor.log");
}

TEST_F(ReportBundle, EmptyMissingOrOddFilesGiveNoSection) {
  EXPECT_EQ(collect().dump(), R"({"sections":[],"totalBytes":0})");
  write_file(logs() / "Velnor.log", "");
  fs::create_directories(logs() / "panic.log");
  EXPECT_EQ(collect().dump(), R"({"sections":[],"totalBytes":0})");
  // The directory must go before a file can take its name. Velnor.log is still empty, so the panic
  // log becomes section 0. The byte 0xFF is never valid in UTF-8 and comes back as U+FFFD, three
  // bytes long.
  fs::remove(logs() / "panic.log");
  write_file(logs() / "panic.log", "boom\xFF\n");
  EXPECT_EQ(collect()["sections"][0]["content"], "boom\xEF\xBF\xBD\n");
}

TEST_F(ReportBundle, ReadErrorsFailTheWholeBundle) {
  write_file(logs() / "Velnor.log", "hello\n");
  // A link to itself cannot be followed: its metadata cannot be read.
  fs::create_symlink("panic.log", logs() / "panic.log");
  // Called directly because collect() expects success. The readable Velnor.log does not lead to a
  // partial bundle.
  auto bundle = collect_user_report_bundle("Velnor");
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error(),
            "metadata " + (logs() / "panic.log").string() + ": Too many levels of symbolic links (os error 40)");
}

TEST(ReportBundleWithoutProfile, NeedsTheDataFolder) {
  velnor::testing::ScopedEnv local("LOCALAPPDATA", std::nullopt);
  velnor::testing::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  velnor::testing::ScopedEnv home("HOME", std::nullopt);
  auto bundle = collect_user_report_bundle("Velnor");
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error(), "LOCALAPPDATA is not set");
}

}  // namespace
}  // namespace velnor::diagnostics
