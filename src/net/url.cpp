/*
 * Parses URL text into a Url and writes it back, in the manner of the WHATWG URL Standard. Without
 * a base, parse_url first tries a single-pass reader for plain inputs; what that declines, and
 * every input with a base, is stripped of blanks and run through Parser, which steps through
 * states with a shared buffer and pointer. Both ways use the same host, address and encoding
 * helpers and must give equal results, so a change to one has to be matched in the other.
 * Components are stored encoded, and the serialisers only join them.
 */
#include "net/url.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <limits>

#include "support/text.h"

namespace velnor::net {
namespace {

// Bytes are widened as unsigned before they are compared with this marker, so byte 0xFF is 255 and
// cannot be taken for the end.
constexpr int kEnd = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

// Percent-encode sets, from the narrowest to the widest.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// SpecialQuery and Path extend Query, and Userinfo extends Path, so a character added to Query
// reaches all of them. "%" is in no set, which leaves an escape such as "%41" as it was written
// instead of turning it into "%2541".
constexpr bool in_set_slow(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return in_set_slow(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set_slow(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set_slow(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             c == '[' || c == '\\' || c == ']' || c == '|';
  }
  return false;
}

// One bit per encode set for every byte: the sets are asked for at every character.
constexpr std::array<std::uint8_t, 256> kEncodeSets = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c)
    for (int set = 0; set <= static_cast<int>(EncodeSet::Userinfo); ++set)
      if (in_set_slow(static_cast<unsigned char>(c), static_cast<EncodeSet>(set))) table[c] |= 1 << set;
  return table;
}();

// Each set is tested by shifting to its bit, so the order of the enum fixes the table layout. For
// "#" bits 2 to 5 are set, Query through Userinfo, which makes the entry 60; shifted by 1 for
// Fragment it gives 30, whose lowest bit is 0.
inline bool in_set(unsigned char c, EncodeSet set) { return (kEncodeSets[c] >> static_cast<int>(set)) & 1; }

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

// Accepts "|" as well as ":"; path() turns the former into the latter when it stores a drive as
// the first segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_encoded_dot(std::string_view s) { return s.size() == 3 && s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e'; }
bool is_dot(std::string_view s) { return s == "." || is_encoded_dot(s); }
bool is_single_dot(std::string_view s) { return is_dot(s); }
// Each of the two dots may be plain or encoded, so lengths run from 2 for ".." to 6 for "%2e%2E".
// Trying every split finds the mixed forms: ".%2e" splits after 1 into "." and "%2e".
bool is_double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  for (size_t split = 1; split < s.size(); ++split)
    if (is_dot(s.substr(0, split)) && is_dot(s.substr(split))) return true;
  return false;
}

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Applied to a domain after percent-decoding. A "%" still present there was itself escaped or was
// no valid escape, so it is refused, although an opaque host may hold one.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// --- IPv4 -----------------------------------------------------------------

std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // The prefix picks the radix: "0x1F" is 31, "017" is 15 and "17" is 17. An empty part and a
  // digit outside the radix, as in "08", give no number.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (is_digit(c)) digit = c - '0';
    else if (radix == 16 && is_hex(c)) digit = lower(c) - 'a' + 10;
    else return std::nullopt;
    if (digit >= radix) return std::nullopt;
    // Anything past 2^32 fails later anyway; saturate instead of wrapping.
    if (value > (std::uint64_t{1} << 40)) continue;
    value = value * radix + digit;
  }
  return value;
}

// The dot-separated parts of a host, without one trailing empty part; at
// most five are kept (more is never an address).
struct DotParts {
  std::array<std::string_view, 5> part;
  size_t count = 0;
  bool too_many = false;
};

DotParts split_dots(std::string_view s) {
  DotParts out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    std::string_view piece = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A single trailing dot is dropped before the room check, so "1.2.3.4." yields four parts and
    // "1.2.3.4.5." five without being marked as too many.
    if (dot == std::string_view::npos && piece.empty() && out.count > 0) return out;
    if (out.count == out.part.size()) {
      out.too_many = true;
      return out;
    }
    out.part[out.count++] = piece;
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Decides from the last label alone whether a host must be an IPv4 address. "a.0x10" and "1.2.09"
// both answer true, the latter by its digits although it is no valid octal number, so parse_ipv4
// then refuses the host instead of letting it pass as a name.
bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (s.empty()) return false;
  size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  return digits || parse_ipv4_number(last).has_value();
}

void append_decimal(std::string& out, unsigned value) {
  char digits[3];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

Result<std::string, UrlError> parse_ipv4(std::string_view s) {
  DotParts parts = split_dots(s);
  if (parts.too_many || parts.count > 4) return Err{UrlError::InvalidIpv4Address};
  std::array<std::uint64_t, 4> numbers{};
  for (size_t i = 0; i < parts.count; ++i) {
    auto n = parse_ipv4_number(parts.part[i]);
    if (!n) return Err{UrlError::InvalidIpv4Address};
    numbers[i] = *n;
  }
  size_t count = parts.count;
  for (size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return Err{UrlError::InvalidIpv4Address};
  // The last part fills all the bytes the earlier ones leave, so its limit depends on the count:
  // 2^32 for one part, 65536 for three and 256 for four.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return Err{UrlError::InvalidIpv4Address};
  std::uint64_t address = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_decimal(out, static_cast<unsigned>((address >> shift) & 255));
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// --- IPv6 -----------------------------------------------------------------

Result<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  const auto fail = Err{UrlError::InvalidIpv6Address};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEnd; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    // compress records the index that follows the gap. The gap itself takes up one piece, which is
    // why piece is advanced first.
    compress = ++piece;
  }
  while (at(p) != kEnd) {
    if (piece == 8) return fail;
    if (at(p) == ':') {
      if (compress != -1) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      int c = at(p);
      value = value * 16 + (is_digit(c) ? c - '0' : lower(static_cast<char>(c)) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail;
      // The digits read so far were the first decimal number, so the pointer goes back to read
      // them again in base 10. The address fills two pieces, hence the limit of 6 below.
      p -= length;
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (at(p) != kEnd) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return fail;
        }
        if (!is_digit(at(p))) return fail;
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          // The value starts at -1 so that a first digit of 0 can be told apart: "0" is accepted
          // and "01" is refused.
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return fail;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return fail;
          ++p;
        }
        // Two numbers share one piece: 192 and 168 give 192 * 256 + 168, which is 0xC0A8, and the
        // piece advances after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEnd) return fail;
    } else if (at(p) != kEnd) {
      return fail;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // The pieces read after the gap move to the end of the address, the last one first. For "::1"
    // compress is 1 and piece is 2, so one swap exchanges index 1 with index 7 and leaves
    // 0:0:0:0:0:0:0:1.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The length starts at 1 and only a longer run replaces it, so a lone zero is written out and
    // the earlier of two equal runs wins. 1:0:0:2:0:0:0:3 becomes "[1:0:0:2::3]".
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(41);
  out.push_back('[');
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written its own colon, so one more completes the
      // "::"; a run at index 0 has none before it.
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (v >> shift) & 15;
      if (digit == 0 && !started && shift != 0) continue;
      started = true;
      out.push_back(kHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// --- Hosts ----------------------------------------------------------------

// Punycode (RFC 3492) decoding of one label's part after "xn--", into code points.
bool punycode_decode(std::string_view in, std::u32string& out) {
  constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  out.clear();
  size_t basic = in.rfind('-');
  if (basic == std::string_view::npos) basic = 0;
  for (size_t i = 0; i < basic; ++i) {
    if (static_cast<unsigned char>(in[i]) >= 0x80) return false;
    out.push_back(static_cast<unsigned char>(in[i]));
  }
  std::uint32_t n = 128, bias = 72;
  std::uint64_t i = 0;
  // Each round reads one variable-length number and inserts one code point. For "mnchen-3ya" the
  // digits 29, 24 and 0 give i = 29 + 24 * 35 = 869; with 7 positions n becomes 128 + 124 = 252,
  // "ü", and 869 % 7 = 1 puts it after the "m".
  for (size_t p = basic > 0 ? basic + 1 : 0; p < in.size();) {
    std::uint64_t old_i = i, w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (p >= in.size()) return false;
      char c = in[p++];
      std::uint32_t digit = is_digit(c) ? c - '0' + 26 : (c >= 'a' && c <= 'z') ? c - 'a' : kBase;
      if (digit >= kBase) return false;
      i += digit * w;
      // A digit that continues the number is at least 1, so i grows along with w, and this ceiling
      // stops the loop before w can overflow.
      if (i > 0x10FFFF * std::uint64_t{64}) return false;
      std::uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
      if (digit < t) break;
      w *= kBase - t;
    }
    std::uint64_t length = out.size() + 1;
    // The new bias sets the digit thresholds of the next number, so this has to follow the RFC's
    // arithmetic exactly, or the second and later code points come out wrong.
    std::uint64_t delta = old_i == 0 ? (i - old_i) / kDamp : (i - old_i) / 2;
    delta += delta / length;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    bias = static_cast<std::uint32_t>(k + (kBase - kTmin + 1) * delta / (delta + kSkew));
    n += static_cast<std::uint32_t>(i / length);
    i %= length;
    if (n > 0x10FFFF) return false;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), n);
    ++i;
  }
  return true;
}

// Whether an "xn--" label is plainly valid: it decodes to lower-case Latin
// letters (Latin-1 ones among them), digits and hyphens, which every IDNA
// check accepts unchanged. Anything else goes through libidn2.
bool is_plain_punycode_label(std::string_view label) {
  static thread_local std::u32string decoded;
  // libidn2 refuses labels longer than DNS allows; such a label is left to it.
  if (label.size() <= 4 || label.size() > 63 || !punycode_decode(label.substr(4), decoded)) return false;
  // Hyphen rules differ between IDNA checks: hyphens at the ends or at 3–4 are left to libidn2.
  if (decoded.empty() || decoded.front() == '-' || decoded.back() == '-' ||
      (decoded.size() >= 4 && decoded[2] == '-' && decoded[3] == '-'))
    return false;
  bool non_ascii = false;
  for (char32_t c : decoded) {
    // 0xDF to 0xFF are the lower-case Latin-1 letters, with the division sign 0xF7 taken out. At
    // least one must appear, because a label that decodes to pure ASCII had no need of punycode
    // and is not plainly valid.
    if (c >= 0xDF && c <= 0xFF && c != 0xF7) {
      non_ascii = true;
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return false;
    }
  }
  return non_ascii;
}

// Whether every "xn--" label of a lower-case ASCII domain is plainly valid.
bool punycode_labels_plain(std::string_view domain) {
  size_t start = 0;
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.substr(0, 4) == "xn--" && !is_plain_punycode_label(label)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

Result<std::string, UrlError> domain_to_ascii(const std::string& domain) {
  bool plain_ascii = true;
  for (char c : domain) plain_ascii = plain_ascii && static_cast<unsigned char>(c) < 0x80;
  std::string lowered = text::ascii_lower(domain);
  // ASCII labels only need lower-casing, unless one claims to be punycode.
  if (plain_ascii && (lowered.find("xn--") == std::string::npos || punycode_labels_plain(lowered))) return lowered;
  char* out = nullptr;
  int rc = IDN2_OK;
  // Lower-case ASCII needs no UTS #46 mapping: the plain IDNA check of its
  // punycode labels is far cheaper, and whatever it refuses gets the full one.
  if (plain_ascii) rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(lowered.c_str()),
                                       reinterpret_cast<uint8_t**>(&out), IDN2_NO_TR46);
  if (!plain_ascii || rc != IDN2_OK) {
    // A result left from the first attempt is released before the pointer is used again. The
    // second call gets the domain as it was written, since mapping its case is then part of
    // libidn2's work.
    idn2_free(out);
    out = nullptr;
    rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()), reinterpret_cast<uint8_t**>(&out),
                        IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  }
  if (rc != IDN2_OK) return Err{UrlError::IdnaError};
  std::string ascii(out);
  idn2_free(out);
  if (ascii.empty()) return Err{UrlError::IdnaError};
  return ascii;
}

Result<std::string, UrlError> parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return Err{UrlError::InvalidIpv6Address};
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Err{address.error()};
    return serialize_ipv6(*address);
  }
  if (not_special) {
    for (char c : input)
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) return Err{UrlError::InvalidDomainCharacter};
    return encode(input, EncodeSet::C0Control);
  }
  // Decoding comes before the IDNA step and the character check, so "%41.com" becomes "a.com" and
  // "a%2Fb" is refused for its decoded slash.
  std::string domain = input.find('%') == std::string_view::npos ? std::string(input) : text::percent_decode(input);
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      domain = text::sanitize_utf8(domain);
      break;
    }
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  for (char c : *ascii)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return Err{UrlError::InvalidDomainCharacter};
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- The parser -------------------------------------------------------------

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
  Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Control characters and spaces go from both ends, while tabs and line breaks go wherever they
// stand: a tab inside "http" disappears, a space inside a path stays. The parser's positions refer
// to this cleaned copy.
std::string preprocess(std::string_view input) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// The drive of a file URL acts as its root: ".." on "C:" leaves "C:", while any other
// single-segment path becomes empty.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

class Parser {
 public:
  Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  Result<Url, UrlError> run() {
    // A step may move the pointer back, even from the end, to run a character again.
    for (;; ++p_) {
      // The end of the input is a step of its own, so each state can finish its component there.
      // If that step moved the pointer back, p_ is below the size again and the loop goes on in
      // the new state.
      if (auto error = step(at(p_))) return Err{*error};
      if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
    }
    return std::move(url_);
  }

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[i]) : kEnd;
  }
  std::string_view rest() const {
    return p_ + 1 < static_cast<std::ptrdiff_t>(in_.size()) ? std::string_view(in_).substr(p_ + 1) : "";
  }
  std::string_view from_here() const {
    return p_ < static_cast<std::ptrdiff_t>(in_.size()) ? std::string_view(in_).substr(p_) : "";
  }
  bool special() const { return special_; }
  // The one place that writes the scheme, which keeps special_ in step with it; assigning
  // url_.scheme directly would leave the old slash and host rules in force.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  bool ends_component(int c) const { return c == kEnd || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }
  bool slash(int c) const { return c == '/' || (special() && c == '\\'); }

  // "?" starts the query and "#" the fragment, from several states alike.
  bool begin_query_or_fragment(int c) {
    if (c == '?') {
      url_.query = "";
      state_ = State::Query;
      return true;
    }
    if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
      return true;
    }
    return false;
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  std::optional<UrlError> step(int c) {
    switch (state_) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer_ += lower(static_cast<char>(c));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --p_;
        }
        return std::nullopt;
      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += lower(static_cast<char>(c));
        } else if (c == ':') {
          set_scheme(std::move(buffer_));
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (at(p_ + 1) == '/') {
            state_ = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path = "";
            state_ = State::OpaquePath;
          }
        } else {
          buffer_.clear();
          state_ = State::NoScheme;
          // What was read is no scheme, as in "a/b:c". The loop's increment brings the pointer to
          // 0, and NoScheme sees the input from its start.
          p_ = -1;
        }
        return std::nullopt;
      case State::NoScheme:
        if (!base_) return UrlError::RelativeUrlWithoutBase;
        // A base such as "mailto:x" has no segments to resolve against, so only a fragment can be
        // applied to it.
        if (base_->opaque_path && c != '#') return UrlError::RelativeUrlWithCannotBeABaseBase;
        if (base_->opaque_path) {
          set_scheme(base_->scheme);
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          url_.fragment = "";
          state_ = State::Fragment;
        } else {
          state_ = base_->scheme != "file" ? State::Relative : State::File;
          --p_;
        }
        return std::nullopt;
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p_ + 1) == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::Relative;
          --p_;
        }
        return std::nullopt;
      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --p_;
        }
        return std::nullopt;
      case State::Relative:
        set_scheme(base_->scheme);
        if (slash(c)) {
          state_ = State::RelativeSlash;
        } else {
          // An empty reference keeps the base's path and query, "?q" replaces the query and "#f"
          // keeps both. Any other character drops the query and the last segment: "c" against
          // "/a/b" gives "/a/c".
          copy_authority_from_base();
          url_.path = base_->path;
          url_.query = base_->query;
          if (!begin_query_or_fragment(c) && c != kEnd) {
            url_.query.reset();
            shorten_path(url_);
            state_ = State::Path;
            --p_;
          }
        }
        return std::nullopt;
      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          copy_authority_from_base();
          state_ = State::Path;
          --p_;
        }
        return std::nullopt;
      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p_ + 1) == '/') ++p_;
        else --p_;
        return std::nullopt;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --p_;
        }
        return std::nullopt;
      case State::Authority:
        return authority(c);
      case State::Host:
        return host(c);
      case State::Port:
        if (is_digit(c)) {
          buffer_ += static_cast<char>(c);
          return std::nullopt;
        }
        if (!ends_component(c)) return UrlError::InvalidPort;
        if (!buffer_.empty()) {
          // Leading zeros do not count towards the five digits, so "00000080" is 80. The length is
          // checked first to keep strtoul within range for a long run of digits.
          size_t digits = buffer_.find_first_not_of('0');
          if (digits != std::string::npos && buffer_.size() - digits > 5) return UrlError::InvalidPort;
          unsigned long port = std::strtoul(buffer_.c_str(), nullptr, 10);
          if (port > 65535) return UrlError::InvalidPort;
          if (default_port(url_.scheme) == port) url_.port.reset();
          else url_.port = static_cast<std::uint16_t>(port);
          buffer_.clear();
        }
        state_ = State::PathStart;
        --p_;
        return std::nullopt;
      case State::File:
        return file(c);
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(from_here()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0]))
              url_.path.push_back(base_->path[0]);
          }
          state_ = State::Path;
          --p_;
        }
        return std::nullopt;
      case State::FileHost:
        return file_host(c);
      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (!begin_query_or_fragment(c) && c != kEnd) {
          state_ = State::Path;
          if (c != '/') --p_;
        }
        return std::nullopt;
      case State::Path:
        path(c);
        return std::nullopt;
      case State::OpaquePath:
        if (!begin_query_or_fragment(c) && c != kEnd) {
          append_encoded(*url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        return std::nullopt;
      case State::Query:
        // The query is collected raw and encoded in one go at its end; a single quote becomes
        // "%27" only for special schemes.
        if (c == '#' || c == kEnd) {
          *url_.query += encode(buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer_.clear();
          if (c == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        return std::nullopt;
      case State::Fragment:
        if (c != kEnd) append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        return std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<UrlError> authority(int c) {
    if (c == '@') {
      // Only the last "@" ends the user info, so an earlier one belongs to it. For "a@b@h" the
      // second pass sees "%40b" and the username becomes "a%40b"; "%" is in no encode set, so the
      // escape is not encoded twice.
      if (at_sign_seen_) buffer_ = "%40" + buffer_;
      at_sign_seen_ = true;
      for (char b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                       EncodeSet::Userinfo);
      }
      buffer_.clear();
    } else if (ends_component(c)) {
      if (at_sign_seen_ && buffer_.empty()) return UrlError::EmptyHost;
      // What was collected since the last "@" is the host, perhaps with a port. The pointer goes
      // back by its length plus one, and the loop's increment lands on its first character.
      p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return std::nullopt;
  }

  std::optional<UrlError> host(int c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return UrlError::EmptyHost;
      auto parsed = parse_host(buffer_, !special());
      if (!parsed) return parsed.error();
      url_.host = std::move(*parsed);
      buffer_.clear();
      state_ = State::Port;
    } else if (ends_component(c)) {
      --p_;
      if (special() && buffer_.empty()) return UrlError::EmptyHost;
      auto parsed = parse_host(buffer_, !special());
      if (!parsed) return parsed.error();
      url_.host = std::move(*parsed);
      buffer_.clear();
      state_ = State::PathStart;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return std::nullopt;
  }

  std::optional<UrlError> file(int c) {
    set_scheme("file");
    url_.host = "";
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
    } else if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      url_.path = base_->path;
      url_.query = base_->query;
      if (!begin_query_or_fragment(c) && c != kEnd) {
        url_.query.reset();
        if (!starts_with_windows_drive_letter(from_here())) shorten_path(url_);
        else url_.path.clear();
        state_ = State::Path;
        --p_;
      }
    } else {
      state_ = State::Path;
      --p_;
    }
    return std::nullopt;
  }

  std::optional<UrlError> file_host(int c) {
    if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
      --p_;
      if (is_windows_drive_letter(buffer_)) {
        state_ = State::Path;
      } else if (buffer_.empty()) {
        url_.host = "";
        state_ = State::PathStart;
      } else {
        auto parsed = parse_host(buffer_, false);
        if (!parsed) return parsed.error();
        url_.host = *parsed == "localhost" ? "" : std::move(*parsed);
        buffer_.clear();
        state_ = State::PathStart;
      }
    } else {
      buffer_ += static_cast<char>(c);
    }
    return std::nullopt;
  }

  void path(int c) {
    if (c == kEnd || slash(c) || c == '?' || c == '#') {
      bool at_slash = slash(c);
      if (is_double_dot(buffer_)) {
        shorten_path(url_);
        // At the end of the path the dots leave an empty segment, which keeps the trailing slash:
        // "/a/b/.." becomes "/a/", and so does "/a/.".
        if (!at_slash) url_.path.emplace_back();
      } else if (is_single_dot(buffer_)) {
        if (!at_slash) url_.path.emplace_back();
      } else {
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
        url_.path.push_back(buffer_);
      }
      buffer_.clear();
      begin_query_or_fragment(c);
    } else {
      append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
    }
  }

  std::string in_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Holds the current component across steps and must be empty when a new one starts, except for
  // the drive that FileHost hands to Path.
  std::string buffer_;
  std::ptrdiff_t p_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  bool special_ = false;  // the scheme's, asked for at nearly every character
};

// --- The common case -----------------------------------------------------

// Most URLs a host sees are absolute http(s) URLs with an ASCII host and
// nothing to strip: those are read in one pass over the text, without the
// state machine's per-character steps. Anything else (a base, tabs or
// spaces to strip, backslashes, IPv6, other schemes, any failure) is left to
// the full parser, which answers the same for these inputs.

bool is_plain_host_char(char c) {
  return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_';
}

std::optional<std::string> plain_host(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string host(text);
  for (char& c : host) {
    c = lower(c);
    if (!is_plain_host_char(c)) return std::nullopt;
  }
  if (host.find("xn--") != std::string::npos && !punycode_labels_plain(host)) return std::nullopt;
  if (!ends_in_a_number(host)) return host;
  auto address = parse_ipv4(host);
  if (!address) return std::nullopt;
  return std::move(*address);
}

bool userinfo_plain(std::string_view text) {
  for (char c : text)
    if (in_set(static_cast<unsigned char>(c), EncodeSet::Userinfo)) return false;
  return true;
}

// Splits "user:pass@host:port" into the URL's fields; false when the full parser must judge it.
bool read_authority(std::string_view authority, Url& url) {
  // An earlier "@" ends up in the user info, where userinfo_plain refuses it, so "a@b@h" is left
  // to the full parser.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    size_t colon = userinfo.find(':');
    std::string_view user = userinfo.substr(0, colon);
    std::string_view pass = colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
    if (!userinfo_plain(user) || !userinfo_plain(pass)) return false;
    url.username = user;
    url.password = pass;
  }
  size_t colon;
  // Bracketed hosts are read here as well, through the same IPv6 helpers; after the closing
  // bracket only a port or the end may follow.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    auto address = parse_ipv6(authority.substr(1, close - 1));
    if (!address) return false;
    url.host = serialize_ipv6(*address);
    colon = close + 1;
    if (colon == authority.size()) colon = std::string_view::npos;
    else if (authority[colon] != ':') return false;
  } else {
    colon = authority.find(':');
    auto host = plain_host(authority.substr(0, colon));
    if (!host) return false;
    url.host = std::move(*host);
  }
  if (colon == std::string_view::npos) return true;
  std::string_view digits = authority.substr(colon + 1);
  if (digits.empty()) return true;
  std::uint32_t port = 0;
  for (char c : digits) {
    if (!is_digit(c)) return false;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so port stays below 655360 and cannot wrap, however many digits
    // come.
    if (port > 65535) return false;
  }
  if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
  return true;
}

// The path's segments, encoded, with "." and ".." applied.
bool read_path(std::string_view path, Url& url) {
  url.path.reserve(4);
  std::string segment;
  size_t start = 1;  // past the leading "/"
  for (;;) {
    size_t slash = path.find('/', start);
    bool last = slash == std::string_view::npos;
    std::string_view raw = path.substr(start, last ? std::string_view::npos : slash - start);
    bool clean = true;
    for (char c : raw) {
      if (c == '\\') return false;
      clean = clean && !in_set(static_cast<unsigned char>(c), EncodeSet::Path);
    }
    if (!clean) {
      segment.clear();
      for (char c : raw) append_encoded(segment, static_cast<unsigned char>(c), EncodeSet::Path);
    }
    // A clean segment is used straight from the input, and the scratch copy is filled only when
    // something needs encoding. The view has to be stored before the scratch copy is cleared for a
    // later segment.
    std::string_view encoded = clean ? raw : std::string_view(segment);
    if (is_double_dot(encoded)) {
      if (!url.path.empty()) url.path.pop_back();
      if (last) url.path.emplace_back();
    } else if (is_single_dot(encoded)) {
      if (last) url.path.emplace_back();
    } else {
      url.path.emplace_back(encoded);
    }
    if (last) return true;
    start = slash + 1;
  }
}

std::optional<Url> parse_common(std::string_view in) {
  if (in.empty() || is_c0_or_space(in.front()) || is_c0_or_space(in.back())) return std::nullopt;
  for (char c : in)
    if (c == '\t' || c == '\n' || c == '\r') return std::nullopt;
  size_t colon = in.find(':');
  // Five is the length of "https", the longest scheme with a default port. The others that have
  // one, such as ftp and ws, are read here too.
  if (colon == std::string_view::npos || colon > 5 || in.substr(colon + 1, 2) != "//") return std::nullopt;
  Url url;
  url.scheme.reserve(colon);
  for (char c : in.substr(0, colon)) url.scheme.push_back(lower(c));
  if (url.scheme == "file" || !default_port(url.scheme)) return std::nullopt;
  std::string_view rest = in.substr(colon + 3);
  size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#') {
    if (rest[end] == '\\') return std::nullopt;
    ++end;
  }
  if (end == rest.size()) end = std::string_view::npos;
  if (!read_authority(rest.substr(0, end), url)) return std::nullopt;
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // The fragment is cut off before the query is looked for, so in "/b#c?d" the "?" stays in the
  // fragment "c?d".
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = encode(rest.substr(question + 1), EncodeSet::SpecialQuery);
    rest = rest.substr(0, question);
  }
  if (rest.empty()) {
    url.path.emplace_back();
    return url;
  }
  if (!read_path(rest, url)) return std::nullopt;
  return url;
}

}  // namespace

std::string_view url_error_text(UrlError error) {
  switch (error) {
    case UrlError::EmptyHost: return "empty host";
    case UrlError::IdnaError: return "invalid international domain name";
    case UrlError::InvalidPort: return "invalid port number";
    case UrlError::InvalidIpv4Address: return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address: return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter: return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase: return "relative URL without a base";
    case UrlError::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
    case UrlError::Overflow: return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  // Each segment brings its own leading slash: no segments give "", one empty segment gives "/",
  // and "a" followed by an empty one gives "/a/".
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string Url::host_and_port() const {
  if (!host) return "";
  return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_and_port();
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url, UrlError> parse_url(std::string_view input, const Url* base) {
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) return Err{UrlError::Overflow};
  if (!base) {
    // No value here is not an error: the input goes on to the full parser, which alone decides
    // what failure to answer.
    if (auto url = parse_common(input)) return std::move(*url);
  }
  return Parser(preprocess(input), base).run();
}

}  // namespace velnor::net
