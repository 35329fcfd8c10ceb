/*
 * Splits an absolute URL into its components, escaping them on the way. parse trims the text,
 * reads the scheme, cuts off the fragment and then the query, and treats the remainder according
 * to the scheme: `file:`, the other special schemes, or a non-special one with or without "//". A
 * bad host or port travels up as false or nullopt and ends the parse. Paths and queries are stored
 * percent-encoded; parse_form_urlencoded and file_url_to_path undo that for their callers.
 */
#include "shell/deep_link_url.h"

#include <algorithm>
#include <array>

#include "support/text.h"

namespace velnor::url {
namespace {

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

enum class EncodeSet { C0Control, Path, Query, SpecialQuery, Fragment };

// '%' belongs to none of the sets, so escapes already in the input pass through and are not
// encoded twice: "%20" stays "%20". Bytes outside printable ASCII are escaped whatever the set.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
  }
  return false;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (needs_encoding(c, set)) {
      out += '%';
      // High four bits first, then the low four: a space, 0x20, becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_forbidden_host_char(char c) {
  // The length has to be given because the list starts with a NUL, which would otherwise end the
  // string at once.
  return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}

bool is_forbidden_domain_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || u < 0x20 || c == '%' || u == 0x7F;
}

// Browsers strip leading and trailing C0 controls and spaces, and drop every
// tab and line break inside.
std::string clean_input(std::string_view input) {
  size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  for (char c : input.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Escaped dots count as dots, so "/a/%2E%2E/b" shortens to "/b" just as "/a/../b" does.
bool is_single_dot(std::string_view s) { return s == "." || text::ascii_lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  std::string l = text::ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Splits a hierarchical path ("/a/./b/../c") into serialised segments.
std::string parse_path(std::string_view path, bool special) {
  // In "/a/./b/../c" the "." adds nothing and ".." removes "b", which leaves "/a/c". An empty path
  // becomes "/" for special schemes only.
  if (path.empty()) return special ? "/" : "";
  std::vector<std::string> segments;
  std::string_view rest = path.substr(1);  // the leading "/"
  for (;;) {
    size_t slash = rest.find('/');
    bool last = slash == std::string_view::npos;
    std::string_view piece = last ? rest : rest.substr(0, slash);
    if (is_double_dot(piece)) {
      // A ".." with no segment left to remove is dropped, so a path cannot climb above its root.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment behind, which keeps the trailing slash:
      // "/a/b/.." becomes "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(piece)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(piece, EncodeSet::Path));
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

bool valid_ipv6_literal(std::string_view inner) {
  if (inner.empty()) return false;
  return std::all_of(inner.begin(), inner.end(), [](char c) { return is_hex(c) || c == ':' || c == '.'; });
}

// An opaque host of a non-special URL; nullopt on a forbidden character.
std::optional<std::string> parse_opaque_host(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    // A lone "[" already fails the test on its last character, so the size minus two cannot wrap
    // around.
    if (host.back() != ']' || !valid_ipv6_literal(host.substr(1, host.size() - 2))) return std::nullopt;
    return text::ascii_lower(host);
  }
  for (char c : host) {
    if (c != '%' && is_forbidden_host_char(c)) return std::nullopt;
  }
  return percent_encode(host, EncodeSet::C0Control);
}

// The domain of a special URL, reduced to lower-casing (no IDNA mapping).
std::optional<std::string> parse_domain(std::string_view host) {
  if (!host.empty() && host.front() == '[') return parse_opaque_host(host);
  // Decoding comes before the character check, so an escaped delimiter is caught as well: "%2F"
  // turns into "/" and the host is refused, while "%41" simply becomes "a".
  std::string decoded = text::ascii_lower(text::percent_decode(host));
  if (decoded.empty()) return std::nullopt;
  for (char c : decoded) {
    if (is_forbidden_domain_char(c)) return std::nullopt;
  }
  return decoded;
}

// The outer optional tells success from failure, the inner one whether a port was given. "host:"
// with nothing after the colon is valid and has no port.
std::optional<std::optional<uint16_t>> parse_port(std::string_view digits) {
  if (digits.empty()) return std::optional<uint16_t>{};
  uint32_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Testing after each digit keeps the value at 655359 or less before the test, so uint32_t
    // cannot overflow however many digits follow.
    if (value > 65535) return std::nullopt;
  }
  return std::optional<uint16_t>(static_cast<uint16_t>(value));
}

// "userinfo@host:port" of a URL with an authority; false on failure.
bool parse_authority(std::string_view authority, bool special, Url& url) {
  // The last '@' ends the user info, so "a@b@host" has the host "host". The credentials themselves
  // are not stored in the Url.
  size_t at = authority.rfind('@');
  bool had_credentials = at != std::string_view::npos;
  std::string_view host_port = had_credentials ? authority.substr(at + 1) : authority;
  size_t colon = std::string_view::npos;
  size_t bracket_end = host_port.rfind(']');
  size_t last_colon = host_port.rfind(':');
  // Colons inside an IPv6 literal are not port separators. In "[::1]" the last colon comes before
  // the bracket and there is no port; in "[::1]:80" it comes after and starts one.
  if (last_colon != std::string_view::npos && (bracket_end == std::string_view::npos || last_colon > bracket_end)) {
    colon = last_colon;
  }
  std::string_view host = colon == std::string_view::npos ? host_port : host_port.substr(0, colon);
  if (host.empty()) {
    if (special || had_credentials || colon != std::string_view::npos) return false;
    url.host = "";
    return true;
  }
  auto parsed = special ? parse_domain(host) : parse_opaque_host(host);
  if (!parsed) return false;
  url.host = *parsed;
  if (colon != std::string_view::npos) {
    auto port = parse_port(host_port.substr(colon + 1));
    if (!port) return false;
    url.port = *port;
  }
  return true;
}

bool parse_file_hierarchy(std::string_view hier, Url& url) {
  url.host = "";
  if (hier.substr(0, 2) == "//") {
    std::string_view after = hier.substr(2);
    size_t slash = after.find('/');
    std::string_view host = slash == std::string_view::npos ? after : after.substr(0, slash);
    hier = slash == std::string_view::npos ? std::string_view() : after.substr(slash);
    if (!host.empty()) {
      auto domain = parse_domain(host);
      if (!domain) return false;
      // "localhost" is folded into the empty host, so file_url_to_path needs to test for one form
      // only.
      url.host = *domain == "localhost" ? std::string() : *domain;
    }
  }
  url.path = parse_path(hier.empty() ? std::string_view("/") : hier, true);
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view s) {
    std::string plus(s);
    // Plus signs are replaced before the escapes are decoded, otherwise an escaped plus would turn
    // into a space: "a+b%2B" gives "a b+".
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return text::percent_decode(plus);
  };
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty items, as in "a=1&&b=2", yield no pair.
    if (item.empty()) continue;
    // Only the first '=' separates name and value, so "a=b=c" gives "a" and "b=c".
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(decode(item), "");
    } else {
      pairs.emplace_back(decode(item.substr(0, eq)), decode(item.substr(eq + 1)));
    }
  }
  return pairs;
}

std::optional<Url> parse(std::string_view input) {
  std::string cleaned = clean_input(input);
  std::string_view s = cleaned;
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  size_t i = 1;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  Url url;
  url.scheme = text::ascii_lower(s.substr(0, i));
  bool special = std::find(kSpecialSchemes.begin(), kSpecialSchemes.end(), url.scheme) != kSpecialSchemes.end();

  std::string rest(s.substr(i + 1));
  // The fragment goes first because a '?' behind the '#' belongs to it: "x:y#a?b" has the fragment
  // "a?b" and no query.
  if (size_t hash = rest.find('#'); hash != std::string::npos) {
    url.fragment = percent_encode(std::string_view(rest).substr(hash + 1), EncodeSet::Fragment);
    rest.resize(hash);
  }
  if (size_t q = rest.find('?'); q != std::string::npos) {
    url.query = percent_encode(std::string_view(rest).substr(q + 1),
                               special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest.resize(q);
  }
  // Query and fragment are already cut off here, so backslashes in them stay as they are.
  if (special) std::replace(rest.begin(), rest.end(), '\\', '/');
  std::string_view hier = rest;

  if (url.scheme == "file") {
    if (!parse_file_hierarchy(hier, url)) return std::nullopt;
    return url;
  }
  if (special) {
    while (!hier.empty() && hier.front() == '/') hier.remove_prefix(1);
    size_t slash = hier.find('/');
    if (!parse_authority(hier.substr(0, slash), true, url)) return std::nullopt;
    url.path = parse_path(slash == std::string_view::npos ? std::string_view() : hier.substr(slash), true);
    return url;
  }
  if (hier.substr(0, 2) == "//") {
    std::string_view after = hier.substr(2);
    size_t slash = after.find('/');
    if (!parse_authority(after.substr(0, slash), false, url)) return std::nullopt;
    url.path = parse_path(slash == std::string_view::npos ? std::string_view() : after.substr(slash), false);
    return url;
  }
  if (!hier.empty() && hier.front() == '/') {
    url.path = parse_path(hier, false);
    return url;
  }
  url.opaque_path = true;
  url.path = percent_encode(hier, EncodeSet::C0Control);
  return url;
}

std::optional<std::string> file_url_to_path(const Url& url) {
  if (url.scheme != "file" || !url.host || !url.host->empty()) return std::nullopt;
  // Undoes the escapes kept in the path: "/a%20b" becomes "/a b".
  std::string decoded = text::percent_decode(url.path);
  if (decoded.empty() || decoded.front() != '/') return std::nullopt;
  return text::sanitize_utf8(decoded);
}

}  // namespace velnor::url
