// open_external_url: the host's own scheme and shape check before the
// desktop's default handler opens a link.
#include "commands/external_url.h"

#include <gtest/gtest.h>

#include "shell_call_helper.h"
#include "test_env.h"

namespace velnor::commands {
namespace {

// Checks which links may be opened and how the default browser is started. The pure functions
// check_external_url and browser_search_launch run through tables that compare results and
// refusals word for word, so a changed message fails here too. The command tests go through a
// TestHost and then read what its fake recorded in opened_urls or spawned, which shows that a
// refused call left nothing there. Those records build up over a test, so the order of calls
// matters.
TEST(ExternalUrlCheck, AcceptsOpenableSchemesAndRefusesTheRest) {
  struct Case {
    std::string url;
    std::string expected;  // the opened text, or the refusal
    bool ok;
  };
  const Case cases[] = {
      {" https://x/a ", "https://x/a", true},
      {"HTTPS://x", "HTTPS://x", true},
      {"\xC2\xA0mailto:a\xE2\x80\x83", "mailto:a", true},
      {"tel:123", "tel:123", true},
      {"eudic://dict/word", "eudic://dict/word", true},
      {"C:\\Windows\\notepad.exe", "Invalid external URL", false},
      {"C:/x", "Invalid external URL", false},
      {"C:", "Blocked external URL scheme: c", false},
      {"no colon", "Invalid external URL", false},
      {":x", "Invalid external URL", false},
      {"1x://y", "Invalid external URL", false},
      {"ftp://x", "Blocked external URL scheme: ftp", false},
      {"javascript:alert(1)", "Blocked external URL scheme: javascript", false},
      {"https:/x", "Invalid external URL shape", false},
      {"https://x\\y", "Invalid external URL shape", false},
  };
  for (const auto& c : cases) {
    auto checked = check_external_url(c.url);
    // This must stop the test on a wrong outcome, because the next line reads either the value or
    // the error depending on c.ok.
    ASSERT_EQ(checked.ok(), c.ok) << c.url;
    EXPECT_EQ(c.ok ? *checked : checked.error(), c.expected) << c.url;
  }
}

TEST(ExternalUrlCommand, OpensTheTrimmedLinkAndOpensNothingRefused) {
  testing::TestHost t;
  auto opened = t.call("open_external_url", {{"url", "  https://example.com/a  "}});
  ASSERT_TRUE(opened.ok()) << testing::error_text(opened);
  auto refused = t.call("open_external_url", {{"url", "file:///etc/passwd"}});
  EXPECT_EQ(testing::error_text(refused), "Blocked external URL scheme: file");
  // Comparing the whole list proves two things at once: the link arrived without its spaces, and
  // the file: link was not passed on.
  EXPECT_EQ(t.fake().opened_urls(), std::vector<std::string>{"https://example.com/a"});
}

}  // namespace
}  // namespace velnor::commands

namespace velnor::commands {
namespace {

TEST(BrowserSearchLaunch, BuildsTheSearchFromTheExecLine) {
  struct Case {
    std::string executable;
    std::string command_line;
    std::vector<std::string> expected;  // program then arguments; one entry: the refusal
    bool ok;
  };
  // The query stays one argument and replaces %u or %U. Firefox programs get it after -search,
  // others get it with "? " in front. Quotes group words and are removed, %% becomes %, and %i and
  // --single-argument disappear. In the fourth row, --new-window %i %u therefore becomes
  // --new-window and "? hello world".
  const Case cases[] = {
      {"/usr/bin/firefox", "firefox %u", {"/usr/bin/firefox", "-search", "hello world"}, true},
      {"/usr/lib/firefox-esr/firefox-esr", "firefox-esr %u", {"/usr/lib/firefox-esr/firefox-esr", "-search", "hello world"}, true},
      {"/opt/chrome/chrome", "/opt/chrome/chrome --single-argument %U", {"/opt/chrome/chrome", "? hello world"}, true},
      {"/usr/bin/chromium", "\"/usr/bin/chromium\" --new-window %i %u", {"/usr/bin/chromium", "--new-window", "? hello world"}, true},
      {"/usr/bin/b", "/usr/bin/b \"--profile=a b\" --rate=100%% %u", {"/usr/bin/b", "--profile=a b", "--rate=100%", "? hello world"}, true},
      {"/usr/bin/b", "/usr/bin/b --url=%u", {"Default browser command uses an unsupported embedded target placeholder"}, false},
      {"/usr/bin/b", "/usr/bin/b --new-window", {"Default browser command is missing the target placeholder"}, false},
      {"/usr/bin/b", "/usr/bin/b \"%u", {"Failed to parse default browser command"}, false},
  };
  for (const auto& c : cases) {
    auto launch = browser_search_launch({c.executable, c.command_line}, "hello world");
    ASSERT_EQ(launch.ok(), c.ok) << c.command_line;
    if (!c.ok) {
      EXPECT_EQ(launch.error(), c.expected.front()) << c.command_line;
      continue;
    }
    std::vector<std::string> got{launch->program};
    got.insert(got.end(), launch->args.begin(), launch->args.end());
    EXPECT_EQ(got, c.expected) << c.command_line;
  }
}

TEST(DefaultBrowserCommands, StartTheDefaultBrowserPlainOrWithASearch) {
  testing::TestHost t;
  // This has to come before set_default_browser, while the fake still has no browser to report.
  EXPECT_EQ(testing::error_text(t.call("open_default_browser", json::object())),
            "Failed to query default browser executable: no application is set to open https: links");
  t.fake().set_default_browser(platform::DefaultBrowser{"/usr/bin/chromium", "/usr/bin/chromium %U"});
  ASSERT_TRUE(t.call("open_default_browser", json::object()).ok());
  ASSERT_TRUE(t.call("search_default_browser", {{"query", "  hello world \n"}}).ok());
  EXPECT_EQ(testing::error_text(t.call("search_default_browser", {{"query", " \t "}})), "Default browser search query is empty");
  using Calls = std::vector<std::vector<std::string>>;
  // Two launches and no third: the blank query was refused before anything started. The plain open
  // drops %U and passes no argument.
  EXPECT_EQ(t.fake().spawned(), (Calls{{"/usr/bin/chromium"}, {"/usr/bin/chromium", "? hello world"}}));

  t.fake().set_default_browser(platform::DefaultBrowser{"/usr/bin/chromium", " "});
  EXPECT_EQ(testing::error_text(t.call("search_default_browser", {{"query", "x"}})), "Default browser command is empty");
  t.fake().set_default_browser(platform::DefaultBrowser{"/usr/bin/chromium", "/usr/bin/chromium %U"});
  t.fake().inject_failure("spawn_detached", "No such file or directory");
  EXPECT_EQ(testing::error_text(t.call("open_default_browser", json::object())),
            "Failed to open default browser: No such file or directory");
  // The second command gets an injected failure of its own, to show that each command puts its own
  // prefix before the same system text.
  t.fake().inject_failure("spawn_detached", "No such file or directory");
  EXPECT_EQ(testing::error_text(t.call("search_default_browser", {{"query", "x"}})),
            "Failed to search with default browser: No such file or directory");
}

}  // namespace
}  // namespace velnor::commands
