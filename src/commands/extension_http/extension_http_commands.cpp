/*
 * Connects four commands to the HTTP fallback and converts its results into command answers.
 * Sending a request and reading a body answer later through a reply channel, so they are bound as
 * deferred and take a shared handle that keeps the state alive after the handler returns. The two
 * cancel commands finish within the call and need just a reference.
 */
#include "commands/command_handlers.h"
#include "commands/extension_http/fallback.h"

namespace velnor::commands {
namespace {

using extension_http::ExtensionHttpFallbackState;

// The channel moves into the returned callback, which then owns the duty to answer; a failed
// result becomes a command error.
extension_http::FallbackReply to_reply(ReplyChannel reply) {
  return [reply = std::move(reply)](Result<json> answer) {
    if (answer) reply(std::move(*answer));
    else reply(error(answer.error()));
  };
}

CommandResult to_result(Result<json> answer) {
  if (!answer) return error(answer.error());
  return std::move(*answer);
}

}  // namespace

void register_extension_http_commands(HandlerTable& table) {
  // Registers the check under the record's name; fallback_request runs the same check again before
  // it parses.
  table.bind_record_check("ExtensionHttpFallbackRequest", extension_http::check_fallback_request_record);
  table.bind_deferred("extension_http_fallback_request", [](CommandCall& call, ReplyChannel reply) {
    extension_http::fallback_request(call.app.state_handle<ExtensionHttpFallbackState>(),
                                     call.get<std::string>("requestId"), call.args.at("request"),
                                     to_reply(std::move(reply)));
  });
  table.bind("extension_http_fallback_cancel_request", [](CommandCall& call) {
    return to_result(extension_http::fallback_cancel_request(call.app.state<ExtensionHttpFallbackState>(),
                                                             call.get<std::string>("requestId")));
  });
  table.bind_deferred("extension_http_fallback_read_body", [](CommandCall& call, ReplyChannel reply) {
    extension_http::fallback_read_body(call.app.state_handle<ExtensionHttpFallbackState>(),
                                       call.get<std::string>("bodyStreamId"), to_reply(std::move(reply)));
  });
  table.bind("extension_http_fallback_cancel_body", [](CommandCall& call) {
    return to_result(extension_http::fallback_cancel_body(call.app.state<ExtensionHttpFallbackState>(),
                                                          call.get<std::string>("bodyStreamId")));
  });
}

}  // namespace velnor::commands
