// How the parameters of a statement take their values: "$N" and "?N" take
// the N-th value (counting from 1), a "?" alone takes the next value counting
// only the lone question marks. Binding by SQLite's own parameter index would
// be wrong as soon as numbers repeat or skip ("$2 … $1 … $2").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace velnor::database {

// One parameter token of a statement, in text order.
struct ParameterToken {
  enum class Kind { Lone, Numbered, Named } kind;
  std::string text;  // as written ("?", "?3", "$1", ":name")
};

// The parameter tokens of one statement's SQL, skipping strings, quoted
// identifiers and comments the way SQLite's tokenizer does.
std::vector<ParameterToken> scan_parameters(std::string_view sql);

// For each parameter index 1..names.size() (SQLite's names, null for a lone
// "?" or an unused index), the 1-based value number it takes, or nullopt
// when no token uses the index. Lettered names fail with the messages the
// web UI receives.
Result<std::vector<std::optional<size_t>>> parameter_value_numbers(
    std::string_view sql, const std::vector<std::optional<std::string>>& names);

}  // namespace velnor::database
