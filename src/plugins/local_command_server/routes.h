// The router of the loopback command server and its route handlers.
#pragma once

#include <memory>
#include <string>

#include "plugins/local_command_server/exchange.h"
#include "plugins/local_command_server/server_state.h"

namespace velnor::plugins::local_command {

// CORS first (OPTIONS answered here), then the route table: an unknown path
// is 404 and a known path asked with another method 405, both without a body.
void route_request(const ServerState& state, HttpRequest request, std::shared_ptr<Exchange> exchange);

// Route handlers (each answers through the exchange).
void handle_health(const ServerState& state, Exchange& exchange);
void handle_capabilities(const ServerState& state, Exchange& exchange);
void handle_start_hidden_decision(const ServerState& state, Exchange& exchange);
// The marker of lines posted to /api/log, so that a feedback bundle can tell
// them from the program's own.
inline constexpr std::string_view kPostedLogPrefix = "[vite] [posted to /api/log] ";
void handle_log(const ServerState& state, const HttpRequest& request, Exchange& exchange);
void handle_list_commands(const ServerState& state, const HttpRequest& request, Exchange& exchange);
void handle_get_command(const ServerState& state, const std::string& id, Exchange& exchange);
void handle_execute_command(const ServerState& state, const HttpRequest& request, const std::string& id,
                            std::shared_ptr<Exchange> exchange);
void handle_operation_status(const ServerState& state, const HttpRequest& request, const std::string& operation_id,
                             std::shared_ptr<Exchange> exchange);
void handle_operation_events(const ServerState& state, const HttpRequest& request, const std::string& operation_id,
                             std::shared_ptr<Exchange> exchange);

json capabilities_document(const ServerState& state);

// Turns an asynchronous command's result into a stored operation: the
// accepted answer, or why it was refused.
Result<json> accept_async_operation(const ServerState& state, const std::string& request_id,
                                    const bus::ResolvedCommand& command, const json& result);

}  // namespace velnor::plugins::local_command
