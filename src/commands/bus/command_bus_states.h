// States of the command bus and the local command catalogue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "commands/bus/command_info.h"
#include "commands/bus/proof_policy.h"

namespace velnor::bus {

// A cross-window message's proof: who sent it, to which window, for which request.
struct SenderProofRecord {
  std::string sender;
  std::string target;
  std::optional<std::string> request_id;
  uint64_t issued_at_ms = 0;
};

// A forwarded local command request's proof: the window that must redeem it.
struct RequestProofRecord {
  std::string target;
  std::string request_id;
  std::string command_id;
  uint64_t issued_at_ms = 0;
};

// The two proof maps, each behind its own lock; no code holds both.
struct CommandBusAuthState {
  ProofMap<SenderProofRecord> sender_proofs;
  ProofMap<RequestProofRecord> request_proofs;
};

struct LocalCommandCatalogState {
  std::shared_ptr<std::shared_mutex> lock = std::make_shared<std::shared_mutex>();
  std::shared_ptr<std::vector<CommandInfo>> commands = std::make_shared<std::vector<CommandInfo>>();
  std::shared_ptr<std::atomic<uint64_t>> commands_updated_at_ms = std::make_shared<std::atomic<uint64_t>>(0);
};

// The host's own catalogue entries, newly built on every call.
std::vector<CommandInfo> native_local_commands();
// The catalogue holding only the native entries, stamped with `now_ms`.
std::shared_ptr<LocalCommandCatalogState> init_local_command_catalog(int64_t now_ms);

}  // namespace velnor::bus
