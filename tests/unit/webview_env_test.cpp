/*
 * Checks the settings prepared for web processes: a switch added to the browser arguments, and two
 * environment variables that get a default only when unset. The switch test passes strings in and
 * out and leaves the environment alone. The other two change the real process environment, so each
 * first creates a SavedVariable, then sets or clears the variable for each case, calls the
 * function and reads the result back.
 */
#include "app/webview_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace velnor {
namespace {

TEST(WebviewEnv, ThrottlingSwitchIsAddedOnce) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  // The switch counts as present only as a whole token: U+3000 separates tokens like a space,
  // while the form with "=1" is a different token. Existing text is kept as it is, so three blanks
  // plus the separator make four. Bytes that are not UTF-8 are dropped as if the variable were
  // unset.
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

// Restores one environment variable when the test ends.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    // The value is copied because a later setenv may invalidate the pointer. An unset variable
    // leaves `saved_` empty, which the destructor tells apart from a variable set to "".
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~SavedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(WebviewEnv, WebProcessesStartWithoutTheFtlTierUnlessTheUserChose) {
  SavedVariable saved(kFtlJitVar);
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  // An empty string counts as a choice and stays; only an unset variable becomes "0".
  const Case cases[] = {{std::nullopt, "0"}, {"1", "1"}, {"0", "0"}, {"", ""}};
  for (const auto& c : cases) {
    if (c.before) {
      setenv(kFtlJitVar, c.before->c_str(), 1);
    } else {
      unsetenv(kFtlJitVar);
    }
    keep_javascript_off_the_ftl_tier();
    const char* now = std::getenv(kFtlJitVar);
    // Building a std::string from null is undefined, so the test stops here first; `saved` still
    // restores the variable.
    ASSERT_NE(now, nullptr) << c.before.value_or("<unset>");
    EXPECT_EQ(std::string(now), c.after) << c.before.value_or("<unset>");
  }
}

TEST(WebviewEnv, WebProcessesStartWithFewMallocArenasUnlessTheUserChose) {
  SavedVariable saved(kMallocArenasVar);
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  const Case cases[] = {{std::nullopt, "2"}, {"8", "8"}, {"", ""}};
  for (const auto& c : cases) {
    if (c.before) {
      setenv(kMallocArenasVar, c.before->c_str(), 1);
    } else {
      unsetenv(kMallocArenasVar);
    }
    keep_malloc_arenas_few();
    const char* now = std::getenv(kMallocArenasVar);
    ASSERT_NE(now, nullptr) << c.before.value_or("<unset>");
    EXPECT_EQ(std::string(now), c.after) << c.before.value_or("<unset>");
  }
}

}  // namespace
}  // namespace velnor
