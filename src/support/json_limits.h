// JSON that comes from outside the process (files, page messages, other
// processes) is parsed with a nesting limit: a document nested deeper is
// refused before any value is built, so neither the parser nor the later
// copying and destroying of a value (both recursive) can exhaust the stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace velnor {

// Deepest nesting of arrays and objects accepted from outside the process.
inline constexpr size_t kMaxJsonDepth = 512;

// The deepest nesting of arrays and objects in the text, counted outside
// strings; it stops counting at `limit` + 1. Other faults are not looked for.
size_t json_nesting_depth(std::string_view text, size_t limit = kMaxJsonDepth);

// The parsed document, or the parser's message; a document nested deeper than
// the limit fails with "nesting deeper than 512 levels".
Result<json> parse_outside_json(std::string_view text);

// As json::parse(text, nullptr, false): a discarded value for text that is
// not JSON or is nested deeper than the limit.
json parse_outside_json_or_discarded(std::string_view text);

}  // namespace velnor
