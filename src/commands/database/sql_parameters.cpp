/*
 * Works out which caller-supplied value belongs to each SQLite parameter index. Parameters with
 * names are resolved from the name alone. A nameless index may be a lone "?" or a gap left by a
 * higher number, and only the SQL text tells them apart, so the text is scanned into tokens and
 * SQLite's numbering is replayed over them. The token scanner must therefore skip quoted text and
 * comments, or a "?" inside a string would shift the ordinals after it.
 */
#include "commands/database/sql_parameters.h"

#include <charconv>
#include <map>

namespace velnor::database {
namespace {

constexpr std::string_view kInvalidData = "encountered unexpected or invalid data: ";

bool is_id_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Index just past a quoted run that started at `start` and closes with `close`
// (a doubled closing character is part of the run).
size_t skip_quoted(std::string_view sql, size_t start, char close) {
  size_t i = start + 1;
  while (i < sql.size()) {
    if (sql[i] == close) {
      // Square brackets have no doubled form, so the first "]" ends the run. In 'it''s' the quotes
      // at 3 and 4 are skipped as a pair and the one at 6 closes, which returns 7. An unclosed run
      // extends to the end of the text.
      if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return sql.size();
}

// Length of a named parameter's name part after its sigil ("$", ":", "@", "#"),
// including the "::" and "(…)" forms SQLite accepts.
size_t named_length(std::string_view sql, size_t sigil) {
  // `chars` counts only name characters, so "$::" alone is no parameter. For "$a::b(c)" the index
  // passes "a", "::" and "b", then jumps behind the ")" and the length is 8.
  size_t i = sigil + 1, chars = 0;
  while (i < sql.size()) {
    unsigned char c = sql[i];
    if (is_id_char(c)) {
      ++chars;
      ++i;
    } else if (c == '(' && chars > 0) {
      size_t close = sql.find(')', i);
      if (close == std::string_view::npos) return 0;
      i = close + 1;
      break;
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      i += 2;
    } else {
      break;
    }
  }
  return chars == 0 ? 0 : i - sigil;
}

Result<std::optional<size_t>> value_number_for_name(const std::string& name) {
  auto parse_number = [](std::string_view digits) -> std::optional<size_t> {
    size_t n = 0;
    if (digits.empty()) return std::nullopt;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole text must be digits: "1a" stops early and gives no number, as does a number too
    // large for size_t.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return n;
  };
  std::optional<size_t> n;
  if (name.front() == '?') {
    n = parse_number(std::string_view(name).substr(1));
  } else if (name.front() == '$') {
    n = parse_number(std::string_view(name).substr(1));
    if (!n) {
      return fail(std::string(kInvalidData) + "parameters with non-integer names are not currently supported: " +
                  name.substr(1));
    }
  } else {
    return fail(std::string(kInvalidData) + "unsupported SQL parameter format: " + name);
  }
  // Zero is refused here because callers subtract 1 from the number to index the values.
  if (!n || *n == 0) {
    return fail(std::string(kInvalidData) + "parameter " + name + " has no value: parameters are numbered from 1");
  }
  return n;
}

// Which indexes SQLite gave to lone "?" tokens, with their ordinal among them.
// SQLite numbers a lone "?" one past the largest index so far, "?N" as N and a
// new name one past the largest.
std::map<size_t, size_t> lone_ordinals(const std::vector<ParameterToken>& tokens) {
  // For "? ?5 ?" the first token gets index 1 and ordinal 1, "?5" raises `largest` to 5, and the
  // last token gets index 6 and ordinal 2.
  std::map<size_t, size_t> lone;
  std::map<std::string, size_t> named;
  size_t largest = 0, ordinal = 0;
  for (const auto& token : tokens) {
    if (token.kind == ParameterToken::Kind::Lone) {
      lone[++largest] = ++ordinal;
    } else if (token.kind == ParameterToken::Kind::Numbered) {
      size_t n = 0;
      std::from_chars(token.text.data() + 1, token.text.data() + token.text.size(), n);
      largest = std::max(largest, n);
    } else if (!named.count(token.text)) {
      named[token.text] = ++largest;
    }
  }
  return lone;
}

}  // namespace

std::vector<ParameterToken> scan_parameters(std::string_view sql) {
  std::vector<ParameterToken> tokens;
  size_t i = 0;
  while (i < sql.size()) {
    // The sigil test comes before the identifier test, because "$" is also an identifier
    // character. Identifiers are consumed whole, so the "$1" in "a$1" yields no token.
    unsigned char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = skip_quoted(sql, i, static_cast<char>(c));
    } else if (c == '[') {
      i = skip_quoted(sql, i, ']');
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '?') {
      size_t end = i + 1;
      while (end < sql.size() && is_digit(sql[end])) ++end;
      auto kind = end == i + 1 ? ParameterToken::Kind::Lone : ParameterToken::Kind::Numbered;
      tokens.push_back({kind, std::string(sql.substr(i, end - i))});
      i = end;
    } else if (c == '$' || c == ':' || c == '@' || c == '#') {
      size_t length = named_length(sql, i);
      if (length == 0) {
        ++i;
      } else {
        tokens.push_back({ParameterToken::Kind::Named, std::string(sql.substr(i, length))});
        i += length;
      }
    } else if (is_id_char(c)) {
      while (i < sql.size() && is_id_char(static_cast<unsigned char>(sql[i]))) ++i;
    } else {
      ++i;
    }
  }
  return tokens;
}

Result<std::vector<std::optional<size_t>>> parameter_value_numbers(
    std::string_view sql, const std::vector<std::optional<std::string>>& names) {
  std::vector<std::optional<size_t>> numbers(names.size());
  std::map<size_t, size_t> lone;
  bool scanned = false;
  for (size_t index = 1; index <= names.size(); ++index) {
    const auto& name = names[index - 1];
    if (name) {
      auto n = value_number_for_name(*name);
      if (!n) return fail(n.error());
      numbers[index - 1] = *n;
      continue;
    }
    // The text is scanned at most once, and not at all when every index has a name.
    if (!scanned) {
      lone = lone_ordinals(scan_parameters(sql));
      scanned = true;
    }
    // For "SELECT ?2, ?" index 1 is a gap and stays empty, index 2 takes value 2 from its name,
    // and index 3 takes value 1 as the first lone question mark.
    auto it = lone.find(index);
    if (it != lone.end()) numbers[index - 1] = it->second;
  }
  return numbers;
}

}  // namespace velnor::database
