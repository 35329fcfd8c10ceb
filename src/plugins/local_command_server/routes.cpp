/*
 * Answers the HTTP requests of the loopback command server. A request passes the host check, CORS
 * headers, route matching, the method check and log admission before one handler gets it.
 * Executing a command adds argument parsing, catalogue lookup, token check and rate limit, then
 * runs it on a blocking thread or forwards it to the main side. Those last two answer later, so
 * their callbacks own copies of the state and share the exchange. Handlers read the catalogue
 * under its shared lock and let go of it before answering.
 */
#include "plugins/local_command_server/routes.h"

#include <mutex>

#include <asio/steady_timer.hpp>

#include "commands/bus/proof_policy.h"
#include "commands/window/webview_liveness.h"
#include "logging/logging.h"
#include "plugins/local_command_server/forwarding.h"
#include "plugins/local_command_server/json_body.h"
#include "shell/start_hidden.h"

namespace velnor::plugins::local_command {
namespace {

constexpr std::string_view kExecuteRoute = "/api/commands/{id}/execute";

HttpResponse empty(int status) { return HttpResponse{status, "", "", {}}; }

// Echoes the caller's origin instead of a wildcard, and only when is_allowed_origin accepts it.
// The vary header tells caches that the answer depends on the origin. Without an accepted origin
// the list is empty.
HeaderList cors_headers(const HttpRequest& request) {
  HeaderList headers;
  if (const std::string* origin = request.header("Origin"); origin && is_allowed_origin(*origin)) {
    headers.emplace_back("access-control-allow-origin", *origin);
    headers.emplace_back("vary", "origin");
  }
  return headers;
}

// Path segments decoded; an unreadable one refuses the request.
struct RouteMatch {
  std::string route;  // the template
  std::string param;
};

// Reports two failures separately: no value means an unknown path, while an error left in decoded
// means a known route whose parameter could not be decoded. For example, api/commands/x/execute
// has four segments and gives the execute template with param x. Literal routes leave decoded as
// the caller set it.
std::optional<RouteMatch> match_route(const std::vector<std::string_view>& s, Result<std::string>& decoded) {
  if (s.size() < 2 || s[0] != "api") return std::nullopt;
  auto param = [&](size_t i) {
    decoded = decode_path_segment(s[i]);
    return decoded ? *decoded : std::string();
  };
  if (s.size() == 2 && s[1] == "health") return RouteMatch{"/api/health", {}};
  if (s.size() == 2 && s[1] == "capabilities") return RouteMatch{"/api/capabilities", {}};
  if (s.size() == 2 && s[1] == "log") return RouteMatch{"/api/log", {}};
  if (s.size() == 2 && s[1] == "commands") return RouteMatch{"/api/commands", {}};
  if (s.size() == 3 && s[1] == "local-command" && s[2] == "start-hidden-decision") {
    return RouteMatch{"/api/local-command/start-hidden-decision", {}};
  }
  if (s.size() == 3 && s[1] == "commands") return RouteMatch{"/api/commands/{id}", param(2)};
  if (s.size() == 4 && s[1] == "commands" && s[3] == "execute") return RouteMatch{std::string(kExecuteRoute), param(2)};
  if (s.size() == 3 && s[1] == "operations") return RouteMatch{"/api/operations/{operationId}", param(2)};
  if (s.size() == 4 && s[1] == "operations" && s[3] == "events") {
    return RouteMatch{"/api/operations/{operationId}/events", param(2)};
  }
  return std::nullopt;
}

// Expects a template from match_route, not the raw path: kExecuteRoute contains the literal {id}.
std::string_view route_method(const std::string& route) {
  return route == "/api/log" || route == kExecuteRoute ? "POST" : "GET";
}

// Routes that write a log line for every request.
bool writes_log_line(const std::string& route) {
  return route != "/api/health" && route != "/api/capabilities" && route != "/api/local-command/start-hidden-decision";
}

// Whether this request's log line is written: always for a caller with the
// token; for the others while the log budget lasts, and when it runs out the
// interval ends with one line that counts what was held back.
bool admit_log_line(const ServerState& state, const HttpRequest& request) {
  if (carries_token(state, request)) return true;
  auto admission = state.open_log->admit(std::chrono::steady_clock::now());
  if (admission.write) return true;
  // The budget gives a due time only to the first request held back since the last summary, so one
  // timer runs at a time. The handler holds the timer because destroying it would cancel the wait,
  // and holds the budget because the request's state copy will be gone by then.
  if (admission.summary_due && state.io) {
    auto timer = std::make_shared<asio::steady_timer>(*state.io, *admission.summary_due);
    timer->async_wait([timer, budget = state.open_log](const asio::error_code&) {
      if (auto summary = budget->take_summary()) log::info(bus::kServerLogTarget, *summary);
    });
  }
  return false;
}

HttpResponse misdirected(uint16_t port) {
  std::string allowed = "127.0.0.1:" + std::to_string(port) + " or localhost:" + std::to_string(port);
  return build_short_error(421, "invalid_host", "Host not allowed: use " + allowed);
}

}  // namespace

void route_request(const ServerState& shared_state, HttpRequest request, std::shared_ptr<Exchange> exchange) {
  // Before anything else, CORS included: a page on a name that resolves to
  // 127.0.0.1 sends its own name here, and must get nothing from any route.
  if (!is_allowed_host(request, shared_state.port)) return exchange->respond(misdirected(shared_state.port));
  // Set before routing so that the 404, 405 and 400 answers below carry the CORS headers too.
  exchange->extra_headers = cors_headers(request);
  // A preflight is answered before the path is looked at, so an unknown path also gets 200 here.
  if (request.method == "OPTIONS") {
    exchange->extra_headers.emplace_back("access-control-allow-methods", "GET,POST");
    exchange->extra_headers.emplace_back("access-control-allow-headers", "*");
    exchange->respond(empty(200));
    return;
  }
  // Starts as a success, so routes without a parameter pass the decoding check below.
  Result<std::string> decoded = std::string();
  auto match = match_route(split_path(request.path), decoded);
  if (!match) return exchange->respond(empty(404));
  // Comes before the decoding check: a wrong method on a path with a bad parameter gives 405, not
  // 400.
  if (request.method != route_method(match->route)) return exchange->respond(empty(405));
  if (!decoded) return exchange->respond(plain_text(400, decoded.error()));
  const std::string& route = match->route;
  // A copy for this request, so that setting audited does not touch the other requests. What the
  // state reaches through pointers, such as the catalogue and the rate windows, stays shared.
  ServerState state = shared_state;
  if (writes_log_line(route)) state.audited = admit_log_line(state, request);
  if (route == "/api/health") return handle_health(state, *exchange);
  if (route == "/api/capabilities") return handle_capabilities(state, *exchange);
  if (route == "/api/log") return handle_log(state, request, *exchange);
  if (route == "/api/local-command/start-hidden-decision") return handle_start_hidden_decision(state, *exchange);
  if (route == "/api/commands") return handle_list_commands(state, request, *exchange);
  if (route == "/api/commands/{id}") return handle_get_command(state, match->param, *exchange);
  if (route == kExecuteRoute) return handle_execute_command(state, request, match->param, exchange);
  if (route == "/api/operations/{operationId}") return handle_operation_status(state, request, match->param, exchange);
  // The events route is what remains after the tests above. A template added to match_route needs
  // its own line before this one, or its requests end up here.
  handle_operation_events(state, request, match->param, exchange);
}

// Counts just the commands visible under the server's settings; the public count is the part of
// them not marked internal. The operation count is read without pruning, so it can include
// finished operations past their lifetime. Of the token, only whether one is set is told.
void handle_health(const ServerState& state, Exchange& exchange) {
  size_t count = 0;
  size_t public_count = 0;
  {
    std::shared_lock lock(*state.catalog_lock);
    for (const auto& command : *state.catalog) {
      if (!bus::is_command_visible(command.availability, state.visibility)) continue;
      ++count;
      if (!command.internal) ++public_count;
    }
  }
  json body = {{"ok", true},
               {"server", kServerName},
               {"startedAtMs", state.started_at_ms},
               {"commandsUpdatedAtMs", state.commands_updated_at_ms->load()},
               {"commandCount", count},
               {"publicCommandCount", public_count},
               {"operationCount", state.operations->operation_count()},
               {"timeoutSecs", state.timeout_secs},
               {"rateLimitPerSec", kRateLimitPerSec},
               {"tokenConfigured", !state.token_copy().empty()}};
  exchange.respond(json_text(200, body.dump()));
}

void handle_start_hidden_decision(const ServerState& state, Exchange& exchange) {
  exchange.respond(json_text(200, serialize_start_hidden_decision(decide_start_hidden(*state.app))));
}

void handle_log(const ServerState& state, const HttpRequest& request, Exchange& exchange) {
  auto body = read_json_body(request);
  if (!body) return exchange.respond(std::move(body).error());
  std::string level;
  std::string message;
  const json& v = *body;
  // Two shapes are accepted: an object with string members level and message, or an array of
  // exactly those two strings. The contains tests must come first, since indexing a const object
  // does not create a missing key. An object without level is told so even if message is missing
  // too; {"level": 3, "message": "x"} has both and gets the type error.
  if (v.is_object() && v.contains("level") && v.contains("message") && v["level"].is_string() &&
      v["message"].is_string()) {
    level = v["level"].get<std::string>();
    message = v["message"].get<std::string>();
  } else if (v.is_array() && v.size() == 2 && v[0].is_string() && v[1].is_string()) {
    level = v[0].get<std::string>();
    message = v[1].get<std::string>();
  } else if (v.is_object() && !v.contains("level")) {
    return exchange.respond(shape_rejection("missing field `level`"));
  } else if (v.is_object() && !v.contains("message")) {
    return exchange.respond(shape_rejection("missing field `message`"));
  } else {
    return exchange.respond(shape_rejection("invalid type: expected struct DevLogEntry"));
  }
  // A level other than error or warn is written as Info, not refused.
  log::Level log_level = level == "error" ? log::Level::Error : level == "warn" ? log::Level::Warn : log::Level::Info;
  // One line per entry: a caller's CR or LF must not start a forged line. Any
  // local program can post here, so the line says where it came from.
  if (state.audited) log::write(log_level, bus::kServerLogTarget, std::string(kPostedLogPrefix) + escape_control_characters(message));
  // The answer is 204 whether or not the log budget let the line through.
  exchange.respond(empty(204));
}

void handle_execute_command(const ServerState& state, const HttpRequest& request, const std::string& id,
                            std::shared_ptr<Exchange> exchange) {
  auto body = read_json_body(request);
  if (!body) return exchange->respond(std::move(body).error());
  json args = nullptr;
  // {"args": 5} gives 5, {"x": 1} gives the whole object, {} leaves null and [5] gives 5. Once
  // args is present, its sibling members are ignored. An empty array, a longer one or a bare
  // scalar is rejected.
  if (body->is_object()) {
    // The catalogue's examples are the arguments themselves: a body written
    // as one (members but no `args`) runs as written instead of with none.
    if (auto it = body->find("args"); it != body->end()) {
      args = *it;
    } else if (!body->empty()) {
      args = *body;
    }
  } else if (body->is_array() && body->size() == 1) {
    args = (*body)[0];
  } else {
    return exchange->respond(shape_rejection("invalid type: expected struct ExecuteArgsRequest"));
  }

  // Taken after the body has been parsed, so rejected bodies have no request id and no audit line,
  // and the measured time leaves parsing out.
  Clock::time_point start = Clock::now();
  std::string request_id = bus::new_proof_text();
  bus::ResolvedExecution resolved;
  {
    std::shared_lock lock(*state.catalog_lock);
    resolved = bus::resolve_command_execution(*state.catalog, id, state.visibility);
  }
  const bus::ResolvedCommand& command = resolved.command;
  // Captures locals by reference, so it may be used only while this function runs; the deferred
  // callbacks below answer on their own.
  auto answer_error = [&](int status, std::string_view code, std::string_view message, AuthOutcome auth,
                          std::string_view outcome, const json& details = nullptr) {
    if (state.audited) audit_command_request({kExecuteRoute, request_id, command, status, outcome, auth, start});
    exchange->respond(build_result_error(status, request_id, start, code, message, details));
  };
  // An unknown id is answered before the token is looked at and uses up neither rate budget.
  if (!command.known) return answer_error(404, "command_not_found", "Command not found: " + id, AuthOutcome::NotChecked, "not_found");
  BearerCheck bearer = check_bearer_token(state, request, command.requires_auth);
  // Counted after the token is checked: callers without it have a budget of
  // their own and cannot use up the one of the user's scripts.
  bool token_caller = bearer.outcome == AuthOutcome::Valid ||
                      (bearer.outcome == AuthOutcome::NotRequired && carries_token(state, request));
  // Comes before the 401 and 403 answers, so failed token checks use up the open budget too. Once
  // it is spent, a caller without a token sees 429 instead of 401.
  if (!check_rate_limit(state, token_caller ? RateBudget::Token : RateBudget::Open)) {
    return answer_error(429, "rate_limited", "Rate limit exceeded (10/sec)", bearer.outcome, "rate_limited");
  }
  if (bearer.outcome == AuthOutcome::Missing) {
    return answer_error(401, "auth_required", "Authentication required", AuthOutcome::Missing, "auth_required");
  }
  if (bearer.outcome == AuthOutcome::Invalid) {
    return answer_error(403, "invalid_token", "Invalid token", AuthOutcome::Invalid, "invalid_token");
  }
  AuthOutcome auth = bearer.outcome;
  if (id == bus::kNativeLivenessId) {
    // The native command queries windows and waits for the UI thread: off the runtime's workers.
    ServerState copy = state;
    // Everything is captured by value, since this function returns at once and its references end
    // with it. The parsed args are not passed on: the native command receives only its id.
    state.app->runtime().spawn_blocking([copy, id, request_id, start, resolved, auth, exchange] {
      auto result = window::run_native_command(*copy.app, id);
      const bus::ResolvedCommand& native = resolved.command;
      // The result has three cases: an error, a success without a value, and a success with one.
      // The first two are both answered with 500, the second with the not-found text.
      if (result && *result) {
        if (copy.audited) audit_command_request({kExecuteRoute, request_id, native, 200, "ok", auth, start});
        exchange->respond(build_result_success(200, request_id, start, **result));
      } else {
        std::string message = result ? result->error() : "Command not found: " + id;
        if (copy.audited) audit_command_request({kExecuteRoute, request_id, native, 500, "command_failed", auth, start});
        exchange->respond(build_result_error(500, request_id, start, "command_failed", message));
      }
    });
    return;
  }
  ServerState copy = state;
  // The callback may run after this function has returned, so it owns its copies and binds command
  // anew from its own resolved. The outer command refers to a local that may be gone.
  forward_to_main(state, request_id, id, args, [copy, request_id, start, resolved, auth, exchange](ForwardOutcome outcome) {
    const bus::ResolvedCommand& command = resolved.command;
    // The error code serves as the audit outcome as well, so the log and the answer name a failure
    // alike.
    auto fail_with = [&](int status, std::string_view code, std::string_view message, const json& details = nullptr) {
      if (copy.audited) audit_command_request({kExecuteRoute, request_id, command, status, code, auth, start});
      exchange->respond(build_result_error(status, request_id, start, code, message, details));
    };
    switch (outcome.failure) {
      case ForwardFailure::ProofFailed: return fail_with(500, "proof_failed", outcome.text);
      case ForwardFailure::EmitFailed: return fail_with(500, "emit_failed", "Failed to emit event: " + outcome.text);
      case ForwardFailure::ChannelClosed: return fail_with(500, "response_failed", "Response channel closed");
      case ForwardFailure::TimedOut: return fail_with(504, "timeout", "Command timed out");
      case ForwardFailure::None: break;
    }
    const json& reply = outcome.reply;
    // Only a string in error marks a failed command; an error member of another type falls through
    // to the success path.
    if (reply.is_object() && reply.contains("error") && reply["error"].is_string()) {
      int status = 500;
      if (auto it = reply.find("status"); it != reply.end() && it->is_number_integer() && !it->is_number_float()) {
        int64_t given = it->get<int64_t>();
        // Only these three statuses are taken over from the reply. A reply with status 404 is
        // answered 404; one with 418, 200 or 404.0 is answered 500.
        if (given == 401 || given == 403 || given == 404) status = static_cast<int>(given);
      }
      return fail_with(status, "command_failed", reply["error"].get<std::string>(), reply);
    }
    // A reply that is not an object, or has no result member, counts as success with a null
    // result.
    json result = reply.is_object() && reply.contains("result") ? reply["result"] : json(nullptr);
    // An async command is finished for this request once its operation is accepted: the answer is
    // 202 with the accepted document, and the caller follows the operation from there. If
    // acceptance fails, the answer is 500 although the command itself replied without an error.
    if (resolved.mode == "async") {
      auto accepted = accept_async_operation(copy, request_id, command, result);
      if (!accepted) return fail_with(500, "operation_accept_failed", accepted.error());
      if (copy.audited) audit_command_request({kExecuteRoute, request_id, command, 202, "accepted", auth, start});
      return exchange->respond(json_text(202, dump_sorted(*accepted)));
    }
    if (copy.audited) audit_command_request({kExecuteRoute, request_id, command, 200, "ok", auth, start});
    exchange->respond(build_result_success(200, request_id, start, result));
  });
}

}  // namespace velnor::plugins::local_command
