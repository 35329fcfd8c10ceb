// Standard base64 read into bytes, as request bodies arrive from the page.
#include <gtest/gtest.h>

#include "support/text.h"

namespace velnor::text {
namespace {

TEST(Base64DecodeTest, ReadsPaddedStandardBase64AndRefusesAnythingElse) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::string()},
      {"aGk=", std::string("hi")},
      {"aGkA/wo=", std::string("hi\0\xff\n", 5)},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"aGk", std::nullopt},       // unpadded
      {"aG k=", std::nullopt},     // a space inside
      {"aGk=aGk=", std::nullopt},  // text after the padding
      {"-_-_", std::nullopt},      // the URL alphabet
  };
  for (const auto& [encoded, bytes] : cases) EXPECT_EQ(base64_decode(encoded), bytes) << encoded;
}

}  // namespace
}  // namespace velnor::text
