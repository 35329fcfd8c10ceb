// Deep-link recognition and the privacy-preserving summaries of launch logs.
#include <gtest/gtest.h>

#include "shell/deep_link.h"
#include "shell/deep_link_url.h"

namespace velnor::deep_link {
namespace {

TEST(DeepLinkTest, RecognisesOnlyAbsoluteVelnorUrls) {
  struct Case {
    const char* arg;
    bool link;
  };
  const Case cases[] = {
      {"velnor://auth/callback?code=a&state=b", true},
      {"VELNOR://auth/callback", true},  // the parser lower-cases the scheme
      {"velnor:opaque", true},
      {"https://velnor.app/auth", false},
      {"/home/a/pack.velnorext", false},
      {"velnorx://auth", false},
      {"velnor://host:99999/", false},  // port out of range: not a URL
      {"velnor://user@/x", false},      // credentials without a host
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_deep_link(c.arg), c.link) << c.arg;
}

TEST(DeepLinkTest, KeepsLinksUnchangedAndInOrder) {
  std::vector<std::string> args = {"/usr/bin/velnor", "VELNOR://Auth/Callback?x=1", "--autostart",
                                   "velnor://extensions/install?id=a"};
  EXPECT_EQ(deep_link_args(args),
            (std::vector<std::string>{"VELNOR://Auth/Callback?x=1", "velnor://extensions/install?id=a"}));
}

// The result is the decimal byte length, a colon and eight hex digits. A zero-length input gives
// 811c9dc5, the FNV-1a starting value, since no byte is mixed in.
TEST(DeepLinkTest, HashesLikeFnv1a) {
  EXPECT_EQ(length_and_hash(""), "0:811c9dc5");
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(length_and_hash("foobar"), "6:bf9cf968");
}

// A lone dash means the parameter is absent, while a present but empty state gives 0:811c9dc5. The
// first state counts, but a code counts as present if one of its values is not blank: %20%20
// followed by x gives true. An error is trimmed, then shown as it is if known, and otherwise
// reduced to custom, length and hash. That match is case-sensitive, so Cancelled becomes custom:9.
TEST(DeepLinkTest, SummarisesWithoutRevealingValues) {
  struct Case {
    const char* arg;
    const char* summary;
  };
  const Case cases[] = {
      {"velnor://auth/callback", "#1:host=auth path=/callback state=- code_present=false error=-"},
      {"velnor://auth/callback?code=secret&state=foobar",
       "#1:host=auth path=/callback state=6:bf9cf968 code_present=true error=-"},
      {"velnor://auth/callback?state=&state=foobar", "#1:host=auth path=/callback state=0:811c9dc5 code_present=false error=-"},
      {"velnor://auth/callback?code=%20%20&code=x", "#1:host=auth path=/callback state=- code_present=true error=-"},
      {"velnor://auth/callback?code=+", "#1:host=auth path=/callback state=- code_present=false error=-"},
      {"velnor://auth/error?error=access_denied", "#1:host=auth path=/error state=- code_present=false error=access_denied"},
      {"velnor://auth/error?error=%20cancelled%20", "#1:host=auth path=/error state=- code_present=false error=cancelled"},
      {"velnor://auth/error?error=Cancelled", "#1:host=auth path=/error state=- code_present=false error=custom:9:"},
      {"velnor://auth/error?error=++", "#1:host=auth path=/error state=- code_present=false error=-"},
      {"velnor://auth", "#1:host=auth path= state=- code_present=false error=-"},
      {"velnor:auth/callback", "#1:host=- path=auth/callback state=- code_present=false error=-"},
      {"velnor://auth/a/../callback", "#1:host=auth path=/callback state=- code_present=false error=-"},
  };
  for (const auto& c : cases) {
    auto s = summarize_deep_link(1, c.arg);
    ASSERT_TRUE(s) << c.arg;
    // Compares the opening part, so the custom:9: row can stop before its hash, which is checked
    // in full below.
    EXPECT_EQ(s->substr(0, std::string(c.summary).size()), c.summary) << c.arg;
  }
  auto custom = summarize_deep_link(1, "velnor://auth/error?error=Cancelled");
  EXPECT_EQ(*custom, "#1:host=auth path=/error state=- code_present=false error=custom:" +
                         length_and_hash("Cancelled"));
  // The host is auth as in the rows above, so the scheme alone makes this one yield no summary.
  EXPECT_FALSE(summarize_deep_link(0, "https://auth/callback"));
}

// Positions are zero-based and count ordinary arguments too: the two links sit at 2 and 4, not at
// 0 and 1.
TEST(DeepLinkTest, SummaryIndexesArePositionsInTheWholeList) {
  std::vector<std::string> args = {"/usr/bin/velnor", "--autostart", "velnor://a", "x", "velnor://b/c"};
  auto summaries = summarize_deep_links(args);
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].substr(0, 9), "#2:host=a");
  EXPECT_EQ(summaries[1].substr(0, 16), "#4:host=b path=/");
  EXPECT_EQ(join_summaries(summaries), summaries[0] + " | " + summaries[1]);
  EXPECT_EQ(join_summaries({}), "none");
}

TEST(UrlTest, FileUrlsBecomeLocalPaths) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/a/My%20Packs/a.velnorext", "/home/a/My Packs/a.velnorext"},
      {"file://localhost/tmp/a.velnorext", "/tmp/a.velnorext"},
      {"FILE:///tmp/./x/../a.velnorext", "/tmp/a.velnorext"},
      {"file://server/share/a.velnorext", std::nullopt},  // no local path for another host
  };
  for (const auto& c : cases) {
    auto parsed = url::parse(c.url);
    // The URL for another host must parse as well, so its nullopt is the answer of
    // file_url_to_path and not a parse failure.
    ASSERT_TRUE(parsed) << c.url;
    EXPECT_EQ(url::file_url_to_path(*parsed), c.path) << c.url;
  }
}

}  // namespace
}  // namespace velnor::deep_link
