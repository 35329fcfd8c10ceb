#include "app/webview_env.h"

#include <gtest/gtest.h>

namespace velnor {
namespace {

TEST(WebviewEnv, ThrottlingSwitchIsAddedOnce) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  const Case cases[] = {
      {std::nullopt, "--disable-background-timer-throttling"},
      {"", "--disable-background-timer-throttling"},
      {"--foo", "--foo --disable-background-timer-throttling"},
      {"--a --disable-background-timer-throttling --b", "--a --disable-background-timer-throttling --b"},
      {"--a\u3000--disable-background-timer-throttling", "--a\u3000--disable-background-timer-throttling"},
      {"--disable-background-timer-throttling=1",
       "--disable-background-timer-throttling=1 --disable-background-timer-throttling"},
      {"   ", "    --disable-background-timer-throttling"},
      {std::string("\xff\xfe"), "--disable-background-timer-throttling"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browser_args_with_throttling_disabled(c.before), c.after) << c.before.value_or("<unset>");
  }
}

}  // namespace
}  // namespace velnor
