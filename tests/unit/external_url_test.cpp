// open_external_url: the host's own scheme and shape check before the
// desktop's default handler opens a link.
#include "commands/external_url.h"

#include <gtest/gtest.h>

#include "shell_call_helper.h"
#include "test_env.h"

namespace velnor::commands {
namespace {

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
  EXPECT_EQ(t.fake().opened_urls(), std::vector<std::string>{"https://example.com/a"});
}

}  // namespace
}  // namespace velnor::commands
