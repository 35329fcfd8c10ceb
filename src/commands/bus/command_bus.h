// The host half of the command bus: sender proofs for cross-window messages
// and request proofs for commands the local command server forwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/bus/command_bus_states.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::app {
class AppHandle;
}

namespace velnor::bus {

inline constexpr const char* kCommandBusEvent = "command-bus";
inline constexpr const char* kBroadcastTarget = "broadcast";

// "Now" for proofs: the platform clock in ms, 0 before the epoch.
uint64_t proof_clock_ms(app::AppHandle& app);

// The windows a message goes to: every other window for "broadcast", else
// the one window with exactly that label; an unknown label is an error.
Result<std::vector<std::string>> command_bus_targets(const std::vector<std::string>& labels, const std::string& sender,
                                                     const std::string& target);

struct CommandBusEmit {
  std::string sender;
  std::string id;
  json args;
  std::string target;
  std::optional<std::string> request_id;
};

// Issues one proof and emits one `command-bus` event per target window.
Outcome<> command_bus_emit(app::AppHandle& app, const CommandBusEmit& message);

bool consume_sender_proof(CommandBusAuthState& auth, uint64_t now_ms, const std::string& receiver,
                          const std::string& sender, const std::string& proof,
                          const std::optional<std::string>& request_id);

std::string issue_request_proof(CommandBusAuthState& auth, uint64_t now_ms, const std::string& target,
                                const std::string& request_id, const std::string& command_id);
bool consume_request_proof(CommandBusAuthState& auth, uint64_t now_ms, const std::string& receiver,
                           const std::string& request_id, const std::string& command_id, const std::string& proof);

}  // namespace velnor::bus
