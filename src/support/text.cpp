/*
 * Reads UTF-8 text through one strict decoder, decode_at, on which the visitor, trimming,
 * splitting, checking and repairing functions rest. Where a loop steps over a broken sequence it
 * advances by a single byte, so it gets past bad input and picks up again at the next good
 * sequence. The ASCII helpers and the two decoders at the end work on raw bytes instead. Functions
 * that answer string_views hand out parts of the caller's buffer, which must outlive them.
 */
#include "support/text.h"

#include <sodium.h>

#include <optional>

namespace velnor::text {
namespace {

struct Decoded {
  char32_t cp;
  size_t len;
};

// Decodes one UTF-8 sequence at s[i]; nullopt for an invalid one.
std::optional<Decoded> decode_at(std::string_view s, size_t i) {
  // The caller guarantees i < s.size(): this byte is read before any length check.
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return Decoded{b0, 1};
  // The leading bits give the length: 110 starts two bytes, 1110 three, 11110 four. A stray
  // continuation byte, or 0xF8 and above, gives 0 and is refused.
  size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  // Keeps the payload bits of the lead byte; each further byte adds six. E2 82 AC gives 0x2, then
  // 0x82, then 0x20AC.
  char32_t cp = b0 & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest code point allowed per length, indexed by len. It refuses overlong forms: C0 80
  // decodes to 0, but two bytes must encode at least 0x80.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

// Length of the UTF-8 sequence that ends at s[end-1], 0 when invalid.
size_t last_sequence_length(std::string_view s, size_t end) {
  // Steps back over at most four bytes to the nearest byte that is no continuation; end must be
  // above 0. The sequence found there must finish exactly at end: for "A" and a stray 0x80,
  // decoding "A" stops one byte short, so the answer is 0.
  size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  auto d = decode_at(s, start);
  return d && start + d->len == end ? d->len : 0;
}

}  // namespace

void for_each_code_point(std::string_view s, const std::function<void(char32_t, std::string_view)>& visit) {
  size_t i = 0;
  while (i < s.size()) {
    auto d = decode_at(s, i);
    size_t len = d ? d->len : 1;
    visit(d ? d->cp : U'\uFFFD', s.substr(i, len));
    i += len;
  }
}

bool invisible_format_character(char32_t cp) {
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) ||
         cp == 0xFEFF || cp == 0xFFFC || cp == 0xFFFE || (cp <= 0x1F && cp != 0x09 && cp != 0x0A && cp != 0x0D) ||
         (cp >= 0x7F && cp <= 0x9F);
}

bool masked_text(std::string_view s) {
  static constexpr std::u32string_view kMaskCharacters = U"\u25CF\u2022\u2217\u2219\u26AB\u2B24*";
  // Two flags, so that an empty or blank text is not taken for a mask: "•• •" passes, "••a" and ""
  // do not.
  bool masked = false, other = false;
  for_each_code_point(s, [&](char32_t cp, std::string_view) {
    if (kMaskCharacters.find(cp) != std::u32string_view::npos) {
      masked = true;
    } else if (!is_unicode_white_space(cp) && !invisible_format_character(cp)) {
      other = true;
    }
  });
  return masked && !other;
}

size_t count_code_points(std::string_view s) {
  size_t n = 0;
  for_each_code_point(s, [&](char32_t, std::string_view) { ++n; });
  return n;
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    auto d = decode_at(s, begin);
    // An invalid byte ends the trimming and stays in the text.
    if (!d || !is_unicode_white_space(d->cp)) break;
    begin += d->len;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t len = last_sequence_length(s, end);
    if (len == 0) break;
    // Holds a value here, because last_sequence_length has just decoded the same bytes.
    auto d = decode_at(s, end - len);
    if (!is_unicode_white_space(d->cp)) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    auto d = decode_at(s, i);
    size_t len = d ? d->len : 1;
    if (d && is_unicode_white_space(d->cp)) {
      // A run of white space leaves start equal to i, which is how empty pieces drop out. Invalid
      // bytes belong to the piece around them.
      if (i > start) pieces.push_back(s.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (s.size() > start) pieces.push_back(s.substr(start));
  return pieces;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool is_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = decode_at(s, i);
    if (!d) return false;
    i += d->len;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (auto d = decode_at(s, i)) {
      out.append(s.substr(i, d->len));
      i += d->len;
    } else {
      // One U+FFFD per broken byte: the cut-off sequence E2 82 becomes two of them.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Index i + 2 must exist, so a trailing "%4" stays as written. "%41" gives 4 * 16 + 1 = 65,
    // "A". The output is not scanned again: "%2541" becomes "%41". The result need not be valid
    // UTF-8.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view s) {
  // Three bytes per four characters, plus one spare group for an incomplete end; the true length
  // is set after decoding.
  std::string bytes(s.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without failing, so the end
  // reached must also be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), s.data(), s.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != s.data() + s.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace velnor::text
