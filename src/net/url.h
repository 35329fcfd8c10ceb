// URLs as browsers read them (the WHATWG URL Standard's basic parser and
// serialiser), so the host judges a URL exactly as the web UI's `URL` does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace velnor::net {

// Why a text is not a URL; url_error_text gives the wording callers report.
enum class UrlError {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  Overflow,
};

std::string_view url_error_text(UrlError error);

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: domain, IPv4, "[IPv6]", opaque or ""
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  std::vector<std::string> path;  // segments of a hierarchical path
  std::optional<std::string> opaque_path;  // the whole path of e.g. "mailto:x"
  std::optional<std::string> query;  // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;
  // "/a/b" for hierarchical paths, the opaque path as it stands otherwise.
  std::string pathname() const;
  // host, plus ":port" when a non-default port is set.
  std::string host_and_port() const;
  std::string href() const;
};

// Parses an absolute URL, or one relative to `base`.
Result<Url, UrlError> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace velnor::net
