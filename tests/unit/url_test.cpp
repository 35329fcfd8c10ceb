#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/extension_network.h"
#include "net/url.h"

namespace velnor::net {
namespace {

struct UrlCase {
  const char* input;
  const char* base;
  const char* href;  // nullptr: the input is refused
  const char* hostname;
  const char* host;
  std::optional<UrlError> error;
};

// The expected href, hostname and host are what Node's URL gives for the same
// input, so the host and the web UI agree on every URL.
const UrlCase kUrlCases[] = {
    {"http://example.com", nullptr, "http://example.com/", "example.com", "example.com", std::nullopt},
    {"HTTP://EXAMPLE.COM:80/a/../b/./c?x#y", nullptr, "http://example.com/b/c?x#y", "example.com", "example.com", std::nullopt},
    {"https://example.com:443/", nullptr, "https://example.com/", "example.com", "example.com", std::nullopt},
    {"https://example.com:8443/", nullptr, "https://example.com:8443/", "example.com", "example.com:8443", std::nullopt},
    {"http://h:65535/", nullptr, "http://h:65535/", "h", "h:65535", std::nullopt},
    {"http://h:65536/", nullptr, nullptr, nullptr, nullptr, UrlError::InvalidPort},
    {"http://h:0080/p", nullptr, "http://h/p", "h", "h", std::nullopt},
    {"http://h:8a/", nullptr, nullptr, nullptr, nullptr, UrlError::InvalidPort},
    {"http://0x7f.1/", nullptr, "http://127.0.0.1/", "127.0.0.1", "127.0.0.1", std::nullopt},
    {"http://0x7f.0.0.1/", nullptr, "http://127.0.0.1/", "127.0.0.1", "127.0.0.1", std::nullopt},
    {"http://2130706433/", nullptr, "http://127.0.0.1/", "127.0.0.1", "127.0.0.1", std::nullopt},
    {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/", "127.0.0.1", "127.0.0.1", std::nullopt},
    {"http://127.0.0.1./", nullptr, "http://127.0.0.1/", "127.0.0.1", "127.0.0.1", std::nullopt},
    {"http://1.2.3.4.5/", nullptr, nullptr, nullptr, nullptr, UrlError::InvalidIpv4Address},
    {"http://256.0.0.1/", nullptr, nullptr, nullptr, nullptr, UrlError::InvalidIpv4Address},
    {"http://1.256/", nullptr, "http://1.0.1.0/", "1.0.1.0", "1.0.1.0", std::nullopt},
    {"http://4294967296/", nullptr, nullptr, nullptr, nullptr, UrlError::InvalidIpv4Address},
    {"http://foo.0x/", nullptr, nullptr, nullptr, nullptr, UrlError::InvalidIpv4Address},
    {"http://[::ffff:1.2.3.4]/", nullptr, "http://[::ffff:102:304]/", "[::ffff:102:304]", "[::ffff:102:304]", std::nullopt},
    {"http://[::1]:8080/x", nullptr, "http://[::1]:8080/x", "[::1]", "[::1]:8080", std::nullopt},
    {"http://[2001:db8:0:0:1:0:0:1]/", nullptr, "http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]", "[2001:db8::1:0:0:1]", std::nullopt},
    {"http://[1:0:0:2::3:0]/", nullptr, "http://[1::2:0:0:3:0]/", "[1::2:0:0:3:0]", "[1::2:0:0:3:0]", std::nullopt},
    {"http://[::]/", nullptr, "http://[::]/", "[::]", "[::]", std::nullopt},
    {"http://[1::2::3]/", nullptr, nullptr, nullptr, nullptr, UrlError::InvalidIpv6Address},
    {"http://[::1.2.3.256]/", nullptr, nullptr, nullptr, nullptr, UrlError::InvalidIpv6Address},
    {"http://[::1/", nullptr, nullptr, nullptr, nullptr, UrlError::InvalidIpv6Address},
    {"http://Bücher.example/", nullptr, "http://xn--bcher-kva.example/", "xn--bcher-kva.example", "xn--bcher-kva.example", std::nullopt},
    {"http://xn--bcher-kva.example/", nullptr, "http://xn--bcher-kva.example/", "xn--bcher-kva.example", "xn--bcher-kva.example", std::nullopt},
    {"http://faß.de/", nullptr, "http://xn--fa-hia.de/", "xn--fa-hia.de", "xn--fa-hia.de", std::nullopt},
    {"http://%41.com/", nullptr, "http://a.com/", "a.com", "a.com", std::nullopt},
    {"http://xn--a.com/", nullptr, nullptr, nullptr, nullptr, UrlError::IdnaError},
    {"http://a b/", nullptr, nullptr, nullptr, nullptr, UrlError::InvalidDomainCharacter},
    {"http://a%25b/", nullptr, nullptr, nullptr, nullptr, UrlError::InvalidDomainCharacter},
    {"http://a<b/", nullptr, nullptr, nullptr, nullptr, UrlError::InvalidDomainCharacter},
    {"http://a_b.example/", nullptr, "http://a_b.example/", "a_b.example", "a_b.example", std::nullopt},
    {"http:\\\\example.com\\a\\b", nullptr, "http://example.com/a/b", "example.com", "example.com", std::nullopt},
    {"  http://ex\tample.com/a\nb  ", nullptr, "http://example.com/ab", "example.com", "example.com", std::nullopt},
    {"http://user:pa ss@host/", nullptr, "http://user:pa%20ss@host/", "host", "host", std::nullopt},
    {"http://@host/", nullptr, "http://host/", "host", "host", std::nullopt},
    {"http://user@/", nullptr, nullptr, nullptr, nullptr, UrlError::EmptyHost},
    {"http:///x", nullptr, "http://x/", "x", "x", std::nullopt},
    {"http://", nullptr, nullptr, nullptr, nullptr, UrlError::EmptyHost},
    {"https://h/%2e%2E/a/.%2e/b", nullptr, "https://h/b", "h", "h", std::nullopt},
    {"https://h/a b?c d#e f", nullptr, "https://h/a%20b?c%20d#e%20f", "h", "h", std::nullopt},
    {"https://h/?q='x'", nullptr, "https://h/?q=%27x%27", "h", "h", std::nullopt},
    {"foo://h/?q='x'", nullptr, "foo://h/?q='x'", "h", "h", std::nullopt},
    {"http://h/`{}^", nullptr, "http://h/%60%7B%7D^", "h", "h", std::nullopt},
    {"ftp://127.0.0.1/x", nullptr, "ftp://127.0.0.1/x", "127.0.0.1", "127.0.0.1", std::nullopt},
    {"ftp://h:21/", nullptr, "ftp://h/", "h", "h", std::nullopt},
    {"mailto:someone@example.com", nullptr, "mailto:someone@example.com", "", "", std::nullopt},
    {"foo://Host:99/p", nullptr, "foo://Host:99/p", "Host", "Host:99", std::nullopt},
    {"foo:/a/../b", nullptr, "foo:/b", "", "", std::nullopt},
    {"file:///C|/a/../..", nullptr, "file:///C:/", "", "", std::nullopt},
    {"file://localhost/etc/passwd", nullptr, "file:///etc/passwd", "", "", std::nullopt},
    {"//example.com/x", nullptr, nullptr, nullptr, nullptr, UrlError::RelativeUrlWithoutBase},
    {"/relative", nullptr, nullptr, nullptr, nullptr, UrlError::RelativeUrlWithoutBase},
    {"", nullptr, nullptr, nullptr, nullptr, UrlError::RelativeUrlWithoutBase},
    {"?x", "http://h/a/b?q", "http://h/a/b?x", "h", "h", std::nullopt},
    {"../c", "http://h/a/b/d", "http://h/a/c", "h", "h", std::nullopt},
    {"//other/x", "https://h/a", "https://other/x", "other", "other", std::nullopt},
    {"#frag", "mailto:x", "mailto:x#frag", "", "", std::nullopt},
    {"y", "mailto:x", nullptr, nullptr, nullptr, UrlError::RelativeUrlWithCannotBeABaseBase},
    {"\\\\x\\y", "http://h/a", "http://x/y", "x", "x", std::nullopt},
};

TEST(UrlParserTest, AgreesWithBrowsersOnHardCases) {
  for (const auto& c : kUrlCases) {
    SCOPED_TRACE(std::string("input: ") + c.input);
    std::optional<Url> base;
    if (c.base) {
      auto parsed_base = parse_url(c.base);
      ASSERT_TRUE(parsed_base.ok());
      base = *parsed_base;
    }
    auto url = parse_url(c.input, base ? &*base : nullptr);
    if (!c.href) {
      ASSERT_FALSE(url.ok()) << url->href();
      EXPECT_EQ(url.error(), *c.error) << url_error_text(url.error());
      continue;
    }
    ASSERT_TRUE(url.ok()) << url_error_text(url.error());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->host.value_or(""), c.hostname);
    EXPECT_EQ(url->host_and_port(), c.host);
  }
}

// Plain absolute URLs are read in one pass; a leading space sends the same
// URL through the full state machine. Both must answer alike.
TEST(UrlParserTest, TheOnePassReadingAgreesWithTheFullParser) {
  std::vector<std::string> inputs = {
      "https://example.com/",
      "http://user:pw@Example.COM:8080/a/b/../c?x=1&y=2#frag",
      "https://api.example.org/v2/translate?q=hello%20world&target=de",
      "http://127.0.0.1:65535/p",
      "https://xn--bcher-kva.example/path",
      "https://xn--fa-hia.xn--bcher-kva.de/",
      "https://xn--zca.example/",
      "https://xn--ab--xyz.example/",
      "https://xn--a.com/",
      "https://xn--.example/",
      "https://xn--ls8h.example/",
      "ftp://files.example.net/pub/file.txt",
      "https://h/a b?c d#e f",
      "wss://h:443/x/./y/..",
      "ws://H:0080?q#",
      "http://h:/",
      "http://h:65536/",
      "http://0x7f.1/",
      "http://1.2.3.4.5/",
      "http://foo.0x/",
      "http://256.0.0.1/",
      "http://a.b.c.d.e.f/",
      "http://1.2.3.4./%2e%2E/%2e",
      "http://u@h/",
      "http://@h/",
      "http://u@/",
      "http://u:p:q@h/",
      "http://a@b@h/",
      "http://h/\xc3\xa9?\xc3\xa9#\xc3\xa9",
      "http://h/?a#b?c#d",
      "http://h/`{}^|'\"<>",
      "http://h#x",
      "http://h/a//b/",
      "HTTPS://EXAMPLE.COM/A",
      "https://a_b-c.example./",
      "http://./",
      "http://[::1]:8080/x",
      "http://[::ffff:1.2.3.4]/",
      "http://[2001:db8:0:0:1:0:0:1]:443/",
      "https://[1:0:0:2::3:0]:443/",
      "http://[::]",
      "http://[1::2::3]/",
      "http://[::1]x/",
      "http://[::1/",
      "http://[::1]:/",
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE("input: " + input);
    auto one_pass = parse_url(input);
    auto full = parse_url(" " + input);
    ASSERT_EQ(one_pass.ok(), full.ok());
    if (!full.ok()) {
      EXPECT_EQ(one_pass.error(), full.error());
      continue;
    }
    EXPECT_EQ(one_pass->href(), full->href());
    EXPECT_EQ(one_pass->host_and_port(), full->host_and_port());
    EXPECT_EQ(one_pass->username, full->username);
    EXPECT_EQ(one_pass->path, full->path);
  }
}

TEST(UrlParserTest, ReasonsReadAsCallersReportThem) {
  EXPECT_EQ(url_error_text(UrlError::InvalidPort), "invalid port number");
  EXPECT_EQ(url_error_text(UrlError::RelativeUrlWithCannotBeABaseBase), "relative URL with a cannot-be-a-base base");
  EXPECT_EQ(url_error_text(UrlError::Overflow), "URLs more than 4 GB are not supported");
}

TEST(UrlParserTest, KeepsTheParts) {
  auto url = parse_url("https://u:p@Example.COM:8443/a/b?api_key=1#f");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->query, "api_key=1");
  EXPECT_EQ(url->fragment, "f");
}

Url parsed(const char* text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url.ok()) << text;
  return *url;
}

TEST(ExtensionNetworkTest, OnlyUnrestrictedHttpAndHttpsAreAllowed) {
  const ExtensionNetworkAccess open{ExtensionNetworkAccess::Mode::Unrestricted};
  const ExtensionNetworkAccess deny{ExtensionNetworkAccess::Mode::Deny};
  EXPECT_TRUE(is_network_url_allowed(parsed("http://a/"), open));
  EXPECT_TRUE(is_network_url_allowed(parsed("https://a/"), open));
  EXPECT_FALSE(is_network_url_allowed(parsed("ftp://a/"), open));
  EXPECT_FALSE(is_network_url_allowed(parsed("file:///etc/passwd"), open));
  EXPECT_FALSE(is_network_url_allowed(parsed("https://a/"), deny));
}

TEST(ExtensionNetworkTest, ReadsTheAccessMode) {
  EXPECT_EQ(extension_network_access_from_json(json{{"mode", "unrestricted"}})->mode,
            ExtensionNetworkAccess::Mode::Unrestricted);
  EXPECT_EQ(extension_network_access_from_json(json{{"mode", "deny"}})->mode, ExtensionNetworkAccess::Mode::Deny);
  EXPECT_FALSE(extension_network_access_from_json(json{{"mode", "all"}}).ok());
  EXPECT_FALSE(extension_network_access_from_json(json::array()).ok());
}

TEST(ExtensionNetworkTest, BlockedErrorShowsNoQueryOrCredentials) {
  auto error = network_permission_blocked_error(kRedirectUrlNotAllowed, parsed("https://a.example/start?token=T"),
                                                parsed("ftp://u:p@host:2121/etc/x?secret=S#frag"));
  EXPECT_EQ(error.text(), "Network permission blocked (redirect-url-not-allowed): ftp://host/etc/x");
  EXPECT_EQ(serialize_extension_network_error(error).dump(),
            R"({"kind":"NetworkPermissionBlocked","reason":"redirect-url-not-allowed",)"
            R"("initialUrl":{"scheme":"https","host":"a.example","path":"/start"},)"
            R"("blockedUrl":{"scheme":"ftp","host":"host","path":"/etc/x"}})");
}

TEST(ExtensionNetworkTest, GeneralErrorIsItsMessage) {
  auto error = extension_error_from_message("boom");
  EXPECT_EQ(error.text(), "boom");
  EXPECT_EQ(serialize_extension_network_error(error).dump(), R"({"kind":"General","message":"boom"})");
}

}  // namespace
}  // namespace velnor::net
