// Asynchronous commands: accepting their result as an operation, the status
// route, and the event stream whose producer asks the main window once a second.
#include <asio/steady_timer.hpp>

#include "app/app_handle.h"
#include "commands/bus/proof_policy.h"
#include "plugins/local_command_server/forwarding.h"
#include "plugins/local_command_server/routes.h"
#include "support/text.h"

namespace velnor::plugins::local_command {
namespace {

// The audit records carry these patterns as the route; the actual id is passed beside them.
constexpr std::string_view kStatusRoute = "/api/operations/{operationId}";
constexpr std::string_view kEventsRoute = "/api/operations/{operationId}/events";
constexpr std::string_view kStatusCommand = "extension.updateCheckStatus";
constexpr auto kKeepAliveAfter = std::chrono::seconds(15);

// One reading of an operation's state, ready to be written as JSON or as a stream event. It
// borrows the stored operation, so it must not outlive it; the callers build and use it while
// their callback holds the operation.
struct OperationRecord {
  const StoredOperation* operation = nullptr;
  OperationStatus status = OperationStatus::Failed;
  uint64_t updated_at_ms = 0;
  std::optional<uint64_t> started_at_ms, finished_at_ms, duration_ms;
  json result;
  std::optional<std::pair<std::string, std::string>> error;  // code, message
};

// A missing member, a negative number, a fraction or a string all give no timestamp instead of an
// error.
std::optional<uint64_t> timestamp(const json& value, const char* name) {
  auto it = value.find(name);
  if (it == value.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

OperationRecord backend_failure_record(const StoredOperation& operation, const std::string& text) {
  uint64_t now = unix_now_ms();
  OperationRecord record;
  record.operation = &operation;
  record.status = OperationStatus::Failed;
  record.updated_at_ms = now;
  record.finished_at_ms = now;
  // Counted from the creation of the operation: created at 1000 and failing at 4500 gives 3500. A
  // clock that was set back gives 0, where the unsigned subtraction would wrap.
  record.duration_ms = now > operation.created_at_ms ? now - operation.created_at_ms : 0;
  record.result = nullptr;
  record.error = std::make_pair(std::string("operation_backend_failed"), text);
  return record;
}

// Translates the main window's task value into a record. For example, status timedOut with
// startedAt 1000, finishedAt 4000 and error "slow" becomes TimedOut with a duration of 3000 and
// the error task_timed_out, "slow". A null value means the task is gone and becomes a failure.
OperationRecord map_task_status(const StoredOperation& operation, const json& value) {
  if (value.is_null()) return backend_failure_record(operation, "Extension update task not found");
  OperationRecord record;
  record.operation = &operation;
  bool object = value.is_object();
  // contains() must come before the index, since indexing a const object by an absent key is
  // undefined. A value without a status string yields an empty text, which ends up as Failed like
  // any unknown word.
  std::string status = object && value.contains("status") && value["status"].is_string() ? value["status"].get<std::string>() : "";
  record.status = status == "queued"      ? OperationStatus::Queued
                  : status == "running"   ? OperationStatus::Running
                  : status == "succeeded" ? OperationStatus::Succeeded
                  : status == "timedOut"  ? OperationStatus::TimedOut
                                          : OperationStatus::Failed;
  bool failure = record.status == OperationStatus::Failed || record.status == OperationStatus::TimedOut;
  if (object) {
    record.started_at_ms = timestamp(value, "startedAt");
    record.finished_at_ms = timestamp(value, "finishedAt");
    // Without a time from the task, the operation's own last update time stands.
    record.updated_at_ms = timestamp(value, "updatedAt").value_or(operation.updated_at_ms);
  } else {
    record.updated_at_ms = operation.updated_at_ms;
  }
  if (record.started_at_ms && record.finished_at_ms) {
    record.duration_ms = *record.finished_at_ms > *record.started_at_ms ? *record.finished_at_ms - *record.started_at_ms : 0;
  }
  std::optional<std::string> error_text;
  if (object && value.contains("error") && value["error"].is_string()) error_text = value["error"].get<std::string>();
  record.result = value;
  if (object) {
    // taskId is the name under which request_task_status sends the backend id; clients see
    // operationId instead.
    record.result.erase("taskId");
    // For a failed or timed-out task the error text moves to the record's error, so it is not
    // repeated in the result. With other statuses it stays in the result.
    if (failure) record.result.erase("error");
  }
  if (failure && error_text) {
    record.error = std::make_pair(std::string(record.status == OperationStatus::TimedOut ? "task_timed_out" : "task_failed"), *error_text);
  }
  return record;
}

json error_json(const std::pair<std::string, std::string>& error) {
  return json{{"code", error.first}, {"message", error.second}};
}

// Times, duration and error are left out when unset, while result is always present, if only as
// null.
json to_json(const OperationRecord& r) {
  const StoredOperation& op = *r.operation;
  json out = {{"operationId", op.operation_id}, {"requestId", op.request_id}, {"commandId", op.command_id},
              {"status", status_name(r.status)}, {"createdAtMs", op.created_at_ms}, {"updatedAtMs", r.updated_at_ms}};
  if (r.started_at_ms) out["startedAtMs"] = *r.started_at_ms;
  if (r.finished_at_ms) out["finishedAtMs"] = *r.finished_at_ms;
  if (r.duration_ms) out["durationMs"] = *r.duration_ms;
  out["result"] = bus::sorted_keys(r.result);
  if (r.error) out["error"] = error_json(*r.error);
  return out;
}

// Builds one server-sent event, closed by the blank line. The sequence forms part of the id:
// operation x at sequence 3 gives "id: x:3".
std::string to_sse_event(const OperationRecord& r, uint64_t sequence) {
  const StoredOperation& op = *r.operation;
  json event = {{"operationId", op.operation_id}, {"requestId", op.request_id}, {"commandId", op.command_id},
                {"sequence", sequence}, {"status", status_name(r.status)}, {"timestampMs", r.updated_at_ms},
                {"result", bus::sorted_keys(r.result)}};
  if (r.error) event["error"] = error_json(*r.error);
  // The compact dump escapes line breaks inside strings, so the data stays on one line as the
  // event format needs. Invalid UTF-8 is replaced, where the default handler would throw.
  return "event: " + std::string(status_name(r.status)) + "\nid: " + op.operation_id + ":" + std::to_string(sequence) +
         "\ndata: " + event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

// The task's status value, or the failure text.
void request_task_status(const ServerState& state, const StoredOperation& operation,
                         std::function<void(Result<json>)> done) {
  // Each status request gets an id of its own, separate from the request id stored with the
  // operation.
  std::string request_id = bus::new_proof_text();
  forward_to_main(state, request_id, std::string(kStatusCommand), json{{"taskId", operation.backend_id}},
                  [done = std::move(done)](ForwardOutcome outcome) {
                    switch (outcome.failure) {
                      case ForwardFailure::ProofFailed: return done(fail(outcome.text));
                      case ForwardFailure::EmitFailed:
                        return done(fail("Failed to emit operation status request: " + outcome.text));
                      case ForwardFailure::ChannelClosed:
                        return done(fail("Operation status response failed: Response channel closed"));
                      case ForwardFailure::TimedOut: return done(fail("Operation status request timed out"));
                      case ForwardFailure::None: break;
                    }
                    const json& reply = outcome.reply;
                    // An error string in the reply wins over a result beside it.
                    if (reply.is_object() && reply.contains("error") && reply["error"].is_string()) {
                      return done(fail(reply["error"].get<std::string>()));
                    }
                    // A reply without a result counts as null, which map_task_status reports as a
                    // task not found.
                    done(reply.is_object() && reply.contains("result") ? reply["result"] : json(nullptr));
                  });
}

// Fills the command field of the audit record when the id matches no operation.
bus::ResolvedCommand unknown_command() {
  bus::ResolvedCommand command;
  command.command_id = "unknown";
  command.security = "unknown";
  return command;
}

// Lookup and bearer check shared by both routes; answers and audits a refusal.
std::optional<StoredOperation> admit(const ServerState& state, const HttpRequest& request, const std::string& id,
                                     std::string_view route, const std::string& request_id, Clock::time_point start,
                                     Exchange& exchange, AuthOutcome& auth) {
  // The lookup has to come first, because the stored command says whether a token is required at
  // all.
  auto operation = state.operations->find_operation(id);
  if (!operation) {
    if (state.audited) audit_operation_request({route, request_id, id, unknown_command(), 404, "not_found", false, AuthOutcome::NotChecked, start});
    exchange.respond(build_short_error(404, "operation_not_found", "Operation not found: " + id));
    return std::nullopt;
  }
  BearerCheck bearer = check_bearer_token(state, request, operation->command.requires_auth);
  // Set before either return, so that the caller's later audit records carry the outcome of this
  // check.
  auth = bearer.outcome;
  if (bearer.passed()) return operation;
  // No token answers 401; any other failed check answers 403.
  bool missing = bearer.outcome == AuthOutcome::Missing;
  int status = missing ? 401 : 403;
  std::string_view code = missing ? "auth_required" : "invalid_token";
  if (state.audited) audit_operation_request({route, request_id, id, operation->command, status, code, true, auth, start});
  exchange.respond(build_short_error(status, code, missing ? "Authentication required" : "Invalid token"));
  return std::nullopt;
}

// One open event stream: polls, sends changes, ends at a finished status or
// when a write finds the client gone. Each step is a timer callback.
struct EventProducer : std::enable_shared_from_this<EventProducer> {
  // Must stay declared before the timers: members are initialised in declaration order, and both
  // timers take their io_context from this copy.
  ServerState state;
  StoredOperation operation;
  std::shared_ptr<StreamWriter> writer;
  asio::steady_timer poll_timer;
  asio::steady_timer keep_alive_timer;
  // Empty until the first event, so the first status read is sent whatever it is.
  std::optional<OperationStatus> last_sent;
  // Also the sequence of the events. It counts polls, not events, so ids may skip: if polls 2 to 4
  // bring no change, the event after the first has sequence 5.
  uint64_t polls = 0;
  bool ended = false;
  std::mutex mutex;  // guards the timers and `ended` against the reply's thread

  EventProducer(ServerState s, StoredOperation op, std::shared_ptr<StreamWriter> w)
      : state(std::move(s)), operation(std::move(op)), writer(std::move(w)), poll_timer(*state.io),
        keep_alive_timer(*state.io) {}

  void start() {
    arm_keep_alive();
    poll();
  }

  // Asks for the status, stores it, and sends an event only if it changed. The next poll is
  // scheduled after the reply, or after the write when there is one, so polls do not overlap and
  // events do not pile up behind a slow client. A failed request is treated as a failed operation
  // and goes through the same path.
  void poll() {
    if (polls < UINT64_MAX) ++polls;
    auto self = shared_from_this();
    request_task_status(state, operation, [self](Result<json> value) {
      OperationRecord record = value ? map_task_status(self->operation, *value) : backend_failure_record(self->operation, value.error());
      self->state.operations->set_operation_status(self->operation.operation_id, record.status, record.updated_at_ms);
      // No event was written, so the keep-alive timer is left to run on.
      if (self->last_sent == record.status) return self->schedule_poll();
      self->last_sent = record.status;
      bool finished = is_finished(record.status);
      self->writer->send(to_sse_event(record, self->polls), [self, finished](bool delivered) {
        if (!delivered || finished) return self->end();
        // An event has just shown the stream to be alive, so the quiet period starts again.
        self->arm_keep_alive();
        self->schedule_poll();
      });
    });
  }

  void schedule_poll() {
    std::lock_guard lock(mutex);
    // A reply or a write may complete after end(); without this check it would arm a timer again
    // on a finished stream.
    if (ended) return;
    auto self = shared_from_this();
    poll_timer.expires_after(std::chrono::seconds(1));
    poll_timer.async_wait([self](const std::error_code& ec) {
      if (!ec) self->poll();
    });
  }

  void arm_keep_alive() {
    std::lock_guard lock(mutex);
    if (ended) return;
    auto self = shared_from_this();
    // Setting a new expiry cancels the pending wait, whose handler then gets an error and returns.
    // A stream that sends an event at second 10 therefore has its next keep-alive due at second
    // 25.
    keep_alive_timer.expires_after(kKeepAliveAfter);
    keep_alive_timer.async_wait([self](const std::error_code& ec) {
      if (ec) return;
      // A line starting with a colon is a comment that event-stream clients ignore. Writing it
      // also uncovers a client that left while the status stayed the same.
      self->writer->send(":\n\n", [self](bool delivered) {
        if (!delivered) return self->end();
        self->arm_keep_alive();
      });
    });
  }

  // Both the event write and the keep-alive write can end the stream, so only the first call goes
  // past the flag.
  void end() {
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      ended = true;
      poll_timer.cancel();
      keep_alive_timer.cancel();
    }
    // Called with the mutex released: it is not recursive, so a callback run from here could not
    // lock it again.
    writer->finish();
  }
};

}  // namespace

// Turns the result of an asynchronous command into a registered operation and the response
// announcing it. Every check comes before the registration, so a refused result leaves no
// operation behind. A result that passes has backendKind extensionUpdateTask and a backendId such
// as "t1", from a command of security sensitive and kind task.
Result<json> accept_async_operation(const ServerState& state, const std::string& request_id,
                                    const bus::ResolvedCommand& command, const json& result) {
  if (!result.is_object() || !result.contains("backendKind") || !result["backendKind"].is_string()) {
    return fail("Async command result missing backendKind");
  }
  std::string kind = result["backendKind"].get<std::string>();
  if (kind != "extensionUpdateTask") return fail("Unsupported async backend kind: " + kind);
  if (command.security != "sensitive" || command.kind != "task") {
    return fail("extensionUpdateTask backend is only allowed for sensitive task commands");
  }
  // An id made of white space alone counts as missing; otherwise the text is stored as received,
  // not trimmed.
  if (!result.contains("backendId") || !result["backendId"].is_string() ||
      text::trim_unicode(result["backendId"].get<std::string>()).empty()) {
    return fail("Async command result missing backendId");
  }
  StoredOperation operation = state.operations->register_operation(request_id, command.command_id,
                                                                    result["backendId"].get<std::string>(), command);
  return accepted_response(request_id, operation);
}

void handle_operation_status(const ServerState& state, const HttpRequest& request, const std::string& operation_id,
                             std::shared_ptr<Exchange> exchange) {
  Clock::time_point start = Clock::now();
  std::string request_id = bus::new_proof_text();
  AuthOutcome auth = AuthOutcome::NotChecked;
  auto operation = admit(state, request, operation_id, kStatusRoute, request_id, start, *exchange, auth);
  if (!operation) return;
  // The reply may come after this function has returned, so the callback holds its own copies of
  // the operation and the state. The record made there points into this shared operation.
  auto stored = std::make_shared<StoredOperation>(std::move(*operation));
  ServerState copy = state;
  request_task_status(state, *stored, [copy, stored, request_id, start, auth, exchange](Result<json> value) {
    // Here a failed request answers 502 and leaves the stored status as it was, unlike the event
    // stream, which records it as a failed operation. A null value is no such failure: it answers
    // 200 with an operation marked failed.
    if (!value) {
      if (copy.audited) audit_operation_request({kStatusRoute, request_id, stored->operation_id, stored->command, 502, "backend_failed", true, auth, start});
      return exchange->respond(build_short_error(502, "operation_backend_failed", value.error()));
    }
    OperationRecord record = map_task_status(*stored, *value);
    copy.operations->set_operation_status(stored->operation_id, record.status, record.updated_at_ms);
    if (copy.audited) audit_operation_request({kStatusRoute, request_id, stored->operation_id, stored->command, 200, "ok", true, auth, start});
    json body = {{"ok", true}, {"operation", to_json(record)}};
    exchange->respond(json_text(200, body.dump(-1, ' ', false, json::error_handler_t::replace)));
  });
}

void handle_operation_events(const ServerState& state, const HttpRequest& request, const std::string& operation_id,
                             std::shared_ptr<Exchange> exchange) {
  Clock::time_point start = Clock::now();
  std::string request_id = bus::new_proof_text();
  AuthOutcome auth = AuthOutcome::NotChecked;
  auto operation = admit(state, request, operation_id, kEventsRoute, request_id, start, *exchange, auth);
  if (!operation) return;
  // Written as the stream opens, so it records the admission and not how the operation ends.
  if (state.audited) audit_operation_request({kEventsRoute, request_id, operation_id, operation->command, 200, "open", true, auth, start});
  HttpResponse head{200, "text/event-stream", "", {{"cache-control", "no-cache"}}};
  auto writer = exchange->open_stream(std::move(head));
  // Nothing keeps this pointer after the return. The producer lives on through the callbacks of
  // its timers, requests and writes, each of which holds a reference, and so it has to be created
  // as a shared_ptr before start().
  auto producer = std::make_shared<EventProducer>(state, std::move(*operation), writer);
  producer->start();
}

}  // namespace velnor::plugins::local_command
