// The configured content security policy and how a page's policy is built.
#include <gtest/gtest.h>

#include "assets/content_security_policy.h"
#include "context/app_context.h"

namespace velnor::assets {
namespace {

// Checks how a policy text is split into named directives and written back, how script and style
// hashes are added for a page, and what the program's own configured policy allows. The last test
// reads the configured policy with the same `parse_csp` that the first one checks, so a parser
// fault can show up in both.
TEST(ContentSecurityPolicy, ParseAndSerialiseKeepOrderAndSpacing) {
  // The input has doubled blanks, an empty part between two semicolons, a tab as separator and a
  // trailing semicolon. Empty parts give no directive, hence three.
  auto d = parse_csp("  default-src  'self' ;; img-src data:\tblob: ;frame-src 'none'; ");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].name, "default-src");
  EXPECT_EQ(d[1].sources, (std::vector<std::string>{"data:", "blob:"}));
  EXPECT_EQ(serialize_csp(d), "default-src 'self'; img-src data: blob:; frame-src 'none'");
}

TEST(ContentSecurityPolicy, HashesJoinScriptSrcAndStyleSrc) {
  EXPECT_EQ(page_policy("script-src 'self'; style-src 'self'", {"'sha256-a'", "'sha256-b'"}, {"'sha256-c'"}),
            "script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self' 'sha256-c'");
  // Without a `script-src` a new one is appended at the end, holding only the hash; 'self' is not
  // copied over from `default-src`.
  EXPECT_EQ(page_policy("default-src 'self'", {"'sha256-a'"}), "default-src 'self'; script-src 'sha256-a'");
  EXPECT_EQ(page_policy("default-src 'self'", {}), "default-src 'self'");
}

TEST(ContentSecurityPolicy, ConfiguredPolicyOfTheProgram) {
  auto context = build_app_context(nullptr);
  auto directives = parse_csp(context.config.content_security_policy);
  std::vector<std::string> names;
  for (const auto& d : directives) names.push_back(d.name);
  // Comparing vectors pins the order of the directives as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "connect-src", "img-src", "media-src", "style-src",
                                             "script-src", "worker-src", "font-src", "object-src", "base-uri",
                                             "frame-src"}));
  auto sources = [&](std::string_view name) {
    for (const auto& d : directives) {
      if (d.name == name) return d.sources;
    }
    // An absent directive gives an empty list, which fails the comparisons below.
    return std::vector<std::string>{};
  };
  EXPECT_EQ(sources("script-src"), (std::vector<std::string>{"'self'", "'wasm-unsafe-eval'"}));
  EXPECT_EQ(sources("img-src"),
            (std::vector<std::string>{"'self'", "velnor-asset:", "data:", "blob:", "http:", "https:"}));
  EXPECT_EQ(sources("frame-src"), (std::vector<std::string>{"'none'"}));
  auto connect = sources("connect-src");
  // Own origin, local files, the update host's origin, and the analytics
  // ingestion origin only in builds that name an endpoint.
  ASSERT_GE(connect.size(), 3u);
  ASSERT_LE(connect.size(), 4u);
  EXPECT_EQ(connect[0], "'self'");
  EXPECT_EQ(connect[1], "velnor-asset:");
  // `rfind` from position 0 is a prefix test: the allowed origin must be how the update host's
  // address begins.
  EXPECT_EQ(std::string(VELNOR_UPDATE_HOST).rfind(connect[2], 0), 0u) << connect[2];
  for (const auto& s : connect) EXPECT_EQ(s.find('*'), std::string::npos) << "no wildcard origins";
  for (const auto& s : connect) {
    EXPECT_EQ(s.find("localhost:1420"), std::string::npos) << "no development server in this build";
  }
}

}  // namespace
}  // namespace velnor::assets
