// JSON request bodies of the loopback command server: the content-type rule
// and a strict reader that refuses a member given twice at any level and
// nesting beyond a limit, with the HTTP layer's plain-text rejections.
#pragma once

#include <string_view>

#include "plugins/local_command_server/http_message.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::plugins::local_command {

inline constexpr size_t kMaxBodyDepth = 128;

// application/json, or application/<anything>+json, parameters allowed.
bool is_json_content_type(const std::string* content_type);

// The body as one JSON value, or the rejection (415 or 400).
Result<json, HttpResponse> read_json_body(const HttpRequest& request);

// The parsed value; a duplicate member, excess depth or trailing text fails.
Result<json> parse_strict_json(std::string_view text);

HttpResponse shape_rejection(std::string_view description);

}  // namespace velnor::plugins::local_command
