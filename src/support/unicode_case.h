// Unicode case mapping of UTF-8 texts (ICU).
#pragma once

#include <string>
#include <string_view>

namespace velnor::text {

// Full Unicode lower-casing (one code point may become several; a final sigma
// becomes "ς"), locale-independent. Invalid sequences become U+FFFD.
std::string unicode_lower(std::string_view utf8);

}  // namespace velnor::text
