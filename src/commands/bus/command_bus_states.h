// States of the command bus and the local command catalogue.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "support/json.h"

namespace velnor::bus {

// Single-use proofs by their text, each with its creation time in ms.
struct CommandBusAuthState {
  std::mutex sender_mutex;
  std::map<std::string, int64_t> sender_proofs;
  std::mutex request_mutex;
  std::map<std::string, int64_t> request_proofs;
};

struct LocalCommandCatalogState {
  std::shared_ptr<std::shared_mutex> lock = std::make_shared<std::shared_mutex>();
  std::shared_ptr<std::vector<velnor::json>> commands = std::make_shared<std::vector<velnor::json>>();
  std::shared_ptr<std::atomic<uint64_t>> commands_updated_at_ms = std::make_shared<std::atomic<uint64_t>>(0);
};

// The host's own catalogue entries, newly built on every call.
std::vector<velnor::json> native_local_commands();
// The catalogue holding only the native entries, stamped with `now_ms`.
std::shared_ptr<LocalCommandCatalogState> init_local_command_catalog(int64_t now_ms);

}  // namespace velnor::bus
