// Absolute URL parsing as browsers do it (the WHATWG URL rules), reduced to
// what launch arguments need: the scheme, host, path and query of `velnor:`
// deep links, and the local path of `file:` URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velnor::url {

struct Url {
  std::string scheme;               // lower-cased
  std::optional<std::string> host;  // serialised; "" for an empty host, nullopt for none
  std::optional<uint16_t> port;
  std::string path;                 // serialised path ("/a/b", or the opaque path)
  bool opaque_path = false;
  std::optional<std::string> query;  // without the "?"
  std::optional<std::string> fragment;
};

// Parses an absolute URL; nullopt when the text is not one (no scheme, bad
// host or port, ...).
std::optional<Url> parse(std::string_view input);


// application/x-www-form-urlencoded name/value pairs, in order.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// The local path of a `file:` URL with no host (or "localhost"); nullopt for
// other schemes and hosts. Invalid UTF-8 in the decoded path becomes U+FFFD.
std::optional<std::string> file_url_to_path(const Url& url);

}  // namespace velnor::url
