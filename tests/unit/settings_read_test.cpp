// The read rule for single keys of the store files. The cases live in
// tests/fixtures/store_read_rule_cases.json and are shared with the web UI's
// tests, so both halves read a file alike.
#include "store/settings_read.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velnor::settings {
namespace {


TEST(SettingsRead, SharedReadRuleCases) {
  std::ifstream in(std::string(VELNOR_TEST_FIXTURES) + "/store_read_rule_cases.json");
  ASSERT_TRUE(in);
  json cases = json::parse(in);
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    auto value = read_store_key(c.at("file"), c.at("key").get<std::string>());
    if (c.at("expected").contains("value")) {
      ASSERT_TRUE(value.has_value()) << c.at("name");
      EXPECT_EQ(*value, c.at("expected").at("value")) << c.at("name");
    } else {
      EXPECT_FALSE(value.has_value()) << c.at("name");
    }
  }
}

TEST(SettingsRead, UriEncodingMatchesEncodeUriComponent) {
  EXPECT_EQ(uri_encode_component("settings.json:abc-1:3:1"), "settings.json%3Aabc-1%3A3%3A1");
  EXPECT_EQ(uri_encode_component("a b/é!~*'()"), "a%20b%2F%C3%A9!~*'()");
}

}  // namespace
}  // namespace velnor::settings
