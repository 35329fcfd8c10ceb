// The host-side HTTP fallback for extension requests: a request the web UI's
// own HTTP service could not send is sent here, its head answered at once and
// its body kept as a stream that the web UI reads chunk by chunk.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/extension_http/fallback_state.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::extension_http {

inline constexpr std::string_view kLogTarget = "velnor_lib::commands::extension_http";

// Answers a command once, from any thread: a JSON value or an error text.
using FallbackReply = std::function<void(Result<json>)>;

// Checks the members of an `ExtensionHttpFallbackRequest` record; nullopt when it is well formed.
std::optional<std::string> check_fallback_request_record(const json& request);

// Sends the request; answers {status, statusText, url, headers, bodyStreamId}.
void fallback_request(const std::shared_ptr<ExtensionHttpFallbackState>& state, const std::string& request_id,
                      const json& request, FallbackReply reply);
// Stops a request still waiting for its head; null also when there is none.
Result<json> fallback_cancel_request(ExtensionHttpFallbackState& state, const std::string& request_id);

// Answers the next chunk's bytes followed by 0, or [1] once the body has ended.
void fallback_read_body(const std::shared_ptr<ExtensionHttpFallbackState>& state, const std::string& body_stream_id,
                        FallbackReply reply);
// Abandons a body and wakes its waiting reads; null also when there is none.
Result<json> fallback_cancel_body(ExtensionHttpFallbackState& state, const std::string& body_stream_id);

}  // namespace velnor::extension_http
