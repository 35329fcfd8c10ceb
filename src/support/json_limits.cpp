/*
 * Scans the brackets of outside text in a flat loop and hands it to the parser only when its depth
 * is within the limit. The two parse functions share this check and differ in how they report
 * failure.
 */
#include "support/json_limits.h"

namespace velnor {

size_t json_nesting_depth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Result<json> parse_outside_json(std::string_view text) {
  if (json_nesting_depth(text) > kMaxJsonDepth) {
    return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

json parse_outside_json_or_discarded(std::string_view text) {
  if (json_nesting_depth(text) > kMaxJsonDepth) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

}  // namespace velnor
