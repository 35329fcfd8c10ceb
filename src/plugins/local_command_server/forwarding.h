// Requests forwarded to the main window: a single-use request proof, the
// `local-command:request` event, and the one reply event named after the
// request id. Each request is completed exactly once, by the reply, by its
// timer or by a failed emit; nothing blocks a thread while it waits.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "plugins/local_command_server/server_state.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::plugins::local_command {

inline constexpr std::string_view kRequestEvent = "local-command:request";
inline constexpr std::string_view kResponseEventPrefix = "local-command:response:";
inline constexpr std::string_view kMainLabel = "main";

enum class ForwardFailure { None, ProofFailed, EmitFailed, ChannelClosed, TimedOut };

struct ForwardOutcome {
  ForwardFailure failure = ForwardFailure::None;
  std::string text;  // the proof or emit error
  json reply;        // the reply payload when failure is None
};

// The `local-command:request` payload, with a request proof issued for `main`.
Result<json> build_local_command_request(bus::CommandBusAuthState& auth, const std::string& request_id,
                                         const std::string& command_id, const json& args);

// Sends the request and calls `done` once, from whichever thread completes it.
void forward_to_main(const ServerState& state, const std::string& request_id, const std::string& command_id,
                     const json& args, std::function<void(ForwardOutcome)> done);

// A reply given as text is parsed; text that is not JSON is null.
json normalise_reply(const json& payload);

}  // namespace velnor::plugins::local_command
