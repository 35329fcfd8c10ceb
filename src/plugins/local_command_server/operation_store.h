// Operations of asynchronous commands: what the execute route registers and
// the operation routes follow. In memory only; at most 256, finished ones
// dropped 900,000 ms after their last update.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "commands/bus/command_catalog.h"
#include "support/json.h"

namespace velnor::plugins::local_command {

enum class OperationStatus { Queued, Running, Succeeded, Failed, TimedOut };
std::string_view status_name(OperationStatus status);
bool is_finished(OperationStatus status);

inline constexpr size_t kMaxOperations = 256;
inline constexpr uint64_t kOperationTtlMs = 900'000;

struct StoredOperation {
  std::string operation_id;
  std::string request_id;
  std::string command_id;
  std::string backend_id;
  bus::ResolvedCommand command;
  uint64_t created_at_ms = 0;
  uint64_t updated_at_ms = 0;
  OperationStatus status = OperationStatus::Queued;
};

uint64_t unix_now_ms();

class OperationStore {
 public:
  explicit OperationStore(std::function<uint64_t()> now_ms = unix_now_ms) : now_ms_(std::move(now_ms)) {}

  StoredOperation register_operation(const std::string& request_id, const std::string& command_id,
                                     const std::string& backend_id, const bus::ResolvedCommand& command);
  std::optional<StoredOperation> find_operation(const std::string& operation_id);
  void set_operation_status(const std::string& operation_id, OperationStatus status, uint64_t updated_at_ms);
  size_t operation_count() const;

 private:
  void prune_operations(uint64_t now);
  void trim_operations(const std::string* keep);  // both write locks held
  void drop_dangling_index_entries();              // both write locks held

  std::function<uint64_t()> now_ms_;
  mutable std::shared_mutex operations_lock_;  // taken before index_lock_
  std::map<std::string, StoredOperation> operations_;
  std::shared_mutex index_lock_;
  std::map<std::string, std::string> backend_index_;
};

json accepted_response(const std::string& request_id, const StoredOperation& operation);

}  // namespace velnor::plugins::local_command
