// Line formats and the logging text rules: target shortening, user-path
// masking, the sensitive-text rule and the debug-verbosity flags.
#include <gtest/gtest.h>

#include <ctime>

#include "logging/log_format.h"
#include "test_env.h"

namespace velnor::log {
namespace {

using velnor::testing::ScopedEnv;

// A module path is cut to its last segment. A web target with '@' keeps only the script name,
// without folder, line, column and ".js", and a trailing "-hash" is removed. "main-app-42wCDZco"
// becomes "main-app". "ZQY" is too short to count as a hash and "12345!" has a character that is
// not allowed, so both stay. Without '@', as in "webview:console", the target is unchanged.
TEST(ShortenLogTarget, FollowsTheTargetRules) {
  struct Case {
    const char* target;
    const char* shown;
  } cases[] = {
      {"velnor_lib::commands::window", "window"},
      {"velnor_lib", "velnor_lib"},
      {"velnor_lib::hooks::mouse", "mouse"},
      {"webview", "webview"},
      {"webview:onClick@velnor://localhost/assets/main-app-42wCDZco.js:12:40", "webview/main-app"},
      {"webview:@velnor://localhost/assets/main-D1S1-ZQY.js:1:1", "webview/main-D1S1-ZQY"},
      {"webview:fn@velnor://localhost/assets/vendor_ab-abc_12.js:3:4", "webview/vendor_ab"},
      {"webview:fn@velnor://localhost/light.js:3:4", "webview/light"},
      {"webview:fn@chunk-12345!.js:3:4", "webview/chunk-12345!"},
      {"webview:fn@noscript", "webview/noscript"},
      {"webview:console", "webview:console"},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_log_target(c.target), c.shown) << c.target;
}

// In the Windows form the match ignores case and the name runs to the next backslash. With none
// left, the rest of the text is masked, since a user name may contain spaces. Under /home the name
// ends at a slash, colon or quote. "/root" is replaced only as a whole first folder, so
// "/srv/root/x" and "/rootfs/y" stay.
TEST(RedactUserPath, MasksTheUserNameFolder) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {R"(C:\Users\alice\AppData\Local\Velnor)", R"(C:\Users\<user>\AppData\Local\Velnor)"},
      {R"(c:\USERS\Bob\x)", R"(c:\USERS\<user>\x)"},
      {R"(open C:\Users\alice failed badly)", R"(open C:\Users\<user>)"},
      {R"(a C:\Users\x\f and D:\users\y\g)", R"(a C:\Users\<user>\f and D:\users\<user>\g)"},
      {"C:/Users/alice/file", "C:/Users/alice/file"},
      {"/home/alice/.local/share/Velnor/logs", "/home/<user>/.local/share/Velnor/logs"},
      {"read /home/bob: denied", "read /home/<user>: denied"},
      {"'/home/carol' and /var/home/dave/x", "'/home/<user>' and /var/home/<user>/x"},
      {"/root/.local/share/Velnor", "/<user>/.local/share/Velnor"},
      {"HOME=/root", "HOME=/<user>"},
      {"/srv/root/x /rootfs/y", "/srv/root/x /rootfs/y"},
      {"no paths here", "no paths here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_user_path(c.text), c.masked) << c.text;
    // The check must agree with the masking: true exactly when masking changes the text. One side
    // is made a std::string because comparing two char pointers would compare addresses.
    EXPECT_EQ(contains_user_path(c.text), std::string(c.text) != c.masked) << c.text;
  }
}

// Nothing of the text comes through, not even its length.
TEST(SensitiveText, IsAlwaysEmpty) { EXPECT_EQ(sensitive_text("my password"), ""); }

TEST(DebugFlagEnabled, AcceptsOnlyTheListedValues) {
  // A name used only by this test, so a real debug flag set in the environment does not affect it.
  const char* kVar = "VELNOR_DEBUG_TEST_FLAG";
  struct Case {
    // nullopt removes the variable, which is a different case from setting it to an empty string;
    // both count as off.
    std::optional<std::string> value;
    bool on;
  } cases[] = {{"1", true},       {"on", true},   {"ON", true},  {"true", true}, {"TRUE", true},
               {"True", false},   {"yes", false}, {"0", false},  {"", false},    {" 1", false},
               {std::nullopt, false}};
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so each value is undone before the next one is set. Matching
    // is exact: "True" and " 1" are refused although "TRUE" and "1" are accepted.
    ScopedEnv env(kVar, c.value);
    EXPECT_EQ(debug_flag_enabled(kVar), c.on) << c.value.value_or("<unset>");
  }
}

// People set these names outside the program, so a changed spelling would silently disable their
// settings.
TEST(DebugFlag, NamesTheFourVariables) {
  EXPECT_EQ(debug_flag_variable(DebugFlag::MouseVerbose), "VELNOR_DEBUG_MOUSE_VERBOSE");
  EXPECT_EQ(debug_flag_variable(DebugFlag::GestureVerbose), "VELNOR_DEBUG_GESTURE_VERBOSE");
  EXPECT_EQ(debug_flag_variable(DebugFlag::UiaVerbose), "VELNOR_DEBUG_UIA_VERBOSE");
  EXPECT_EQ(debug_flag_variable(DebugFlag::SelectionVerbose), "VELNOR_DEBUG_SELECTION_VERBOSE");
}

class LineFormat : public ::testing::Test {
 protected:
  // The C library caches the time zone. `tz_` is set when the fixture is constructed, before this
  // call, so the cache is refreshed with UTC.
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
  // 2024-03-05 07:08:09.123456 UTC
  Clock::time_point at_ = Clock::time_point(std::chrono::microseconds(1709622489123456LL));
  ScopedEnv tz_{"TZ", "UTC"};
};

TEST_F(LineFormat, FileLinePadsTheLevelAndShortensTheTarget) {
  // The level is padded to five characters and followed by a space, so INFO and WARN show two
  // spaces and ERROR, DEBUG and TRACE one.
  EXPECT_EQ(format_file_line(at_, Level::Info, "velnor_lib::commands::window", "shown"),
            "2024-03-05 07:08:09.123 INFO  window shown\n");
  // A line break inside the message is written as it is; only the final one is added.
  EXPECT_EQ(format_file_line(at_, Level::Error, "velnor_lib", "a\nb"), "2024-03-05 07:08:09.123 ERROR velnor_lib a\nb\n");
  EXPECT_EQ(format_file_line(at_, Level::Warn, "x", "m"), "2024-03-05 07:08:09.123 WARN  x m\n");
  EXPECT_EQ(format_file_line(at_, Level::Trace, "x", "m"), "2024-03-05 07:08:09.123 TRACE x m\n");
}

TEST_F(LineFormat, FileLineUsesLocalTime) {
  // POSIX counts offsets west of UTC as positive, so the minus sign means east.
  ScopedEnv tz("TZ", "UTC-2");  // two hours east of UTC
  // SetUp has already cached UTC, so the new zone must be loaded before formatting.
  tzset();
  // One day and two hours later: the 5th becomes the 6th and 07:08 becomes 09:08.
  EXPECT_EQ(format_file_line(at_ + std::chrono::hours(24), Level::Debug, "t", "m"),
            "2024-03-06 09:08:09.123 DEBUG t m\n");
}

TEST_F(LineFormat, StdoutLineHasTheTimeOfDayOnly) {
  // Unlike the file line, the level is not padded here.
  EXPECT_EQ(format_stdout_line(at_, Level::Info, "velnor_lib::x", "m", false), "07:08:09.123 INFO x m\n");
  // With colour on, time and target are dim, the level has its own colour and the message stays
  // plain. Each styled part is reset before the next.
  EXPECT_EQ(format_stdout_line(at_, Level::Warn, "t", "m", true),
            "\x1b[2m07:08:09.123\x1b[0m \x1b[1;33mWARN\x1b[0m \x1b[2mt\x1b[0m m\n");
  EXPECT_NE(format_stdout_line(at_, Level::Error, "t", "m", true).find("\x1b[1;31mERROR"), std::string::npos);
  EXPECT_NE(format_stdout_line(at_, Level::Info, "t", "m", true).find("\x1b[1;32mINFO"), std::string::npos);
  EXPECT_NE(format_stdout_line(at_, Level::Debug, "t", "m", true).find("\x1b[1;36mDEBUG"), std::string::npos);
  EXPECT_NE(format_stdout_line(at_, Level::Trace, "t", "m", true).find("\x1b[2;37mTRACE"), std::string::npos);
}

TEST(QuietTargets, MatchWholeNamesAndTheirModules) {
  EXPECT_TRUE(is_quiet_target("curl"));
  EXPECT_TRUE(is_quiet_target("curl::easy"));
  // A shared prefix is not enough: after "curl" the target must end or continue with "::".
  EXPECT_FALSE(is_quiet_target("curly"));
  EXPECT_FALSE(is_quiet_target("velnor_lib"));
  // Fixes the size of the list, so adding or removing a quiet target means changing this number
  // too.
  EXPECT_EQ(std::size(kQuietTargets), 11u);
}

}  // namespace
}  // namespace velnor::log
