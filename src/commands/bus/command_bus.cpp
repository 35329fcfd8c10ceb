/*
 * Sends command messages between windows and lets a receiver confirm who sent them. For each
 * receiving window a separate proof is issued, bound to sender, target and request id, and carried
 * in the event; the receiver hands it back through a consume command, where the stored record must
 * match. Request proofs work the same way but are bound to a target, a request id and a command
 * id. Both proof stores live in shared application state and take the time from the caller. The
 * commands also let the main window replace the local command catalog.
 */
#include "commands/bus/command_bus.h"

#include "app/app_handle.h"
#include "commands/bus/command_catalog.h"
#include "commands/command_handlers.h"
#include "logging/logging.h"

namespace velnor::bus {

// A negative clock value becomes 0, because casting -1 to an unsigned 64-bit number would give the
// largest time there is and upset any comparison of ages.
uint64_t proof_clock_ms(app::AppHandle& app) {
  int64_t now = app.platform().clock->now_ms();
  return now < 0 ? 0 : static_cast<uint64_t>(now);
}

// With labels main, a and b, a broadcast from a goes to main and b. A named target may be the
// sender itself, as only the broadcast branch leaves it out. A broadcast with no other window
// gives an empty list, which is a success, while an unknown name is an error.
Result<std::vector<std::string>> command_bus_targets(const std::vector<std::string>& labels, const std::string& sender,
                                                     const std::string& target) {
  std::vector<std::string> out;
  if (target == kBroadcastTarget) {
    for (const auto& label : labels) {
      if (label != sender) out.push_back(label);
    }
    return out;
  }
  for (const auto& label : labels) {
    if (label == target) return std::vector<std::string>{label};
  }
  return fail("command bus target window not found: " + target);
}

Outcome<> command_bus_emit(app::AppHandle& app, const CommandBusEmit& message) {
  auto targets = command_bus_targets(app.webview_labels(), message.sender, message.target);
  if (!targets) return fail(targets.error());
  auto& auth = app.state<CommandBusAuthState>();
  // Windows are served in order and the first failed emit ends the loop, so on an error the
  // windows before it have already been sent their events.
  for (const auto& label : *targets) {
    // The proof is stored before the event leaves, so the receiver can redeem it at once.
    std::string proof = auth.sender_proofs.issue(proof_clock_ms(app), {message.sender, label, message.request_id});
    json payload = {{"id", message.id},   {"args", message.args},  {"sender", message.sender},
                    {"senderProof", proof}, {"target", label}};
    // The key is left out when there is no request id, and the proof record then holds none
    // either; the receiver has to pass the same absence back for the proof to match.
    if (message.request_id) payload["requestId"] = *message.request_id;
    auto sent = app.emit_to(label, kCommandBusEvent, payload);
    if (!sent) return fail("command bus emit failed: " + sent.error());
  }
  return ok_status();
}

bool consume_sender_proof(CommandBusAuthState& auth, uint64_t now_ms, const std::string& receiver,
                          const std::string& sender, const std::string& proof,
                          const std::optional<std::string>& request_id) {
  // The record must match in all three parts. The request ids are compared as optionals, so two
  // absent ones are equal, but an absent one never equals a given one, not even an empty string.
  return auth.sender_proofs.consume(now_ms, proof, [&](const SenderProofRecord& record) {
    return record.sender == sender && record.target == receiver && record.request_id == request_id;
  });
}

std::string issue_request_proof(CommandBusAuthState& auth, uint64_t now_ms, const std::string& target,
                                const std::string& request_id, const std::string& command_id) {
  // The braces fill the record by position, target first, then request id and command id; swapping
  // two of these strings would still compile and make the later match fail.
  return auth.request_proofs.issue(now_ms, {target, request_id, command_id});
}

// The receiver is compared with the target named at issue, so a proof issued for one window does
// not match when another presents it.
bool consume_request_proof(CommandBusAuthState& auth, uint64_t now_ms, const std::string& receiver,
                           const std::string& request_id, const std::string& command_id, const std::string& proof) {
  return auth.request_proofs.consume(now_ms, proof, [&](const RequestProofRecord& record) {
    return record.target == receiver && record.request_id == request_id && record.command_id == command_id;
  });
}

}  // namespace velnor::bus

namespace velnor::commands {

void register_bus_commands(HandlerTable& table) {
  table.bind("command_bus_emit", [](CommandCall& call) -> CommandResult {
    // The sender is the calling window as the host knows it, not an argument, so a page cannot
    // name another window as the origin. Missing "args" are sent on as null.
    bus::CommandBusEmit message{call.caller, call.get<std::string>("id"), call.args.value("args", json(nullptr)),
                                call.get<std::string>("target"), call.opt<std::string>("requestId")};
    auto sent = bus::command_bus_emit(call.app, message);
    if (!sent) return error(sent.error());
    return json(nullptr);
  });
  table.bind("command_bus_consume_sender_proof", [](CommandCall& call) -> CommandResult {
    auto& auth = call.app.state<bus::CommandBusAuthState>();
    // The caller is passed as the receiver, which means a window can redeem only proofs addressed
    // to itself; the sender it names is merely what it expects the record to hold.
    return json(bus::consume_sender_proof(auth, bus::proof_clock_ms(call.app), call.caller,
                                          call.get<std::string>("sender"), call.get<std::string>("senderProof"),
                                          call.opt<std::string>("requestId")));
  });
  table.bind("local_command_consume_request_proof", [](CommandCall& call) -> CommandResult {
    auto& auth = call.app.state<bus::CommandBusAuthState>();
    return json(bus::consume_request_proof(auth, bus::proof_clock_ms(call.app), call.caller,
                                           call.get<std::string>("requestId"), call.get<std::string>("id"),
                                           call.get<std::string>("requestProof")));
  });
  table.bind("local_command_sync_commands", [](CommandCall& call) -> CommandResult {
    // The list is parsed before the window is checked, so a malformed list from another window
    // gets the argument error and not the refusal. Neither case touches the catalog.
    auto pushed = bus::command_infos_from_json(call.args.at("commands"));
    if (!pushed) return error(invalid_args(call.spec.name, "commands", pushed.error()));
    if (call.caller != "main") {
      log::warn(bus::kServerLogTarget, "[LocalCommandHttp] rejected commands sync from window: " + call.caller);
      return error("local command catalog sync is only allowed from main window");
    }
    // The pushed list goes through the merge first, and the merged result is what replaces the
    // catalog, stamped with the current time.
    auto merged = bus::merge_pushed_commands(std::move(*pushed));
    auto& catalog = call.app.state<bus::LocalCommandCatalogState>();
    return json(bus::replace_catalog(catalog, std::move(merged), call.app.platform().clock->now_ms()));
  });
}

}  // namespace velnor::commands
