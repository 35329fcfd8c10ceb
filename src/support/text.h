// Small text helpers shared across the host (UTF-8 aware where it matters).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::text {

// True for the code points of Unicode's White_Space property.
bool is_unicode_white_space(char32_t cp);

// Trims Unicode white space at both ends of a UTF-8 text.
std::string_view trim_unicode(std::string_view s);

// Splits at every Unicode white-space code point; empty pieces are dropped.
std::vector<std::string_view> split_unicode_white_space(std::string_view s);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view s);

bool ends_with(std::string_view s, std::string_view suffix);
bool starts_with(std::string_view s, std::string_view prefix);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view s);
// True when the text is well-formed UTF-8.
bool is_utf8(std::string_view s);

// Calls `visit` for each code point with the bytes that encode it; an
// invalid byte is reported as U+FFFD with that one byte.
void for_each_code_point(std::string_view s, const std::function<void(char32_t cp, std::string_view bytes)>& visit);

// Zero-width, bidi and other format characters, and C0/C1 controls other
// than tab and line ends: characters a reader never sees.
bool invisible_format_character(char32_t cp);
// Only the characters password fields show in place of theirs (●, •, ∗, *),
// white space and invisible characters aside: a password field's mask, never
// to be read, sent or stored.
bool masked_text(std::string_view s);

// Number of code points (an invalid byte counts as one).
size_t count_code_points(std::string_view s);

// The bytes of standard base64 (padded, "+" and "/"); none when the text is not that.
std::optional<std::string> base64_decode(std::string_view s);

// Decodes %XX escapes into bytes; a "%" without two hex digits stays as written.
std::string percent_decode(std::string_view s);

}  // namespace velnor::text
