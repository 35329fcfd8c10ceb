/*
 * Keeps operations in one map by operation id, with a second map from backend id to operation id
 * so that a backend task has one stored operation. Registering and finding first prune expired
 * entries; registering also trims the store to its limit. Status updates look an operation up by
 * id and are dropped when it is gone. Entries are added and removed under both locks,
 * operations_lock_ first, and callers get copies, not references into the map.
 */
#include "plugins/local_command_server/operation_store.h"

#include <chrono>
#include <mutex>

#include "commands/bus/proof_policy.h"

namespace velnor::plugins::local_command {

std::string_view status_name(OperationStatus status) {
  switch (status) {
    case OperationStatus::Queued: return "queued";
    case OperationStatus::Running: return "running";
    case OperationStatus::Succeeded: return "succeeded";
    case OperationStatus::Failed: return "failed";
    case OperationStatus::TimedOut: return "timedOut";
  }
  return "failed";
}

bool is_finished(OperationStatus status) {
  return status != OperationStatus::Queued && status != OperationStatus::Running;
}

uint64_t unix_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

StoredOperation OperationStore::register_operation(const std::string& request_id, const std::string& command_id,
                                                   const std::string& backend_id,
                                                   const bus::ResolvedCommand& command) {
  std::string operation_id = bus::new_proof_text();
  // Has to run before the locks below: pruning takes the same two, and a thread must not lock a
  // std::shared_mutex it already holds.
  prune_operations(now_ms_());
  std::string key = "extensionUpdateTask:" + backend_id;
  std::unique_lock operations(operations_lock_);
  std::unique_lock index(index_lock_);
  // A repeated backend id gets the operation already stored, whatever its status and with its
  // first request id; accepted_response therefore takes the current request id separately.
  if (auto known = backend_index_.find(key); known != backend_index_.end()) {
    if (auto existing = operations_.find(known->second); existing != operations_.end()) return existing->second;
  }
  uint64_t now = now_ms_();
  StoredOperation operation{operation_id, request_id, command_id, backend_id, command, now, now, OperationStatus::Queued};
  operations_[operation_id] = operation;
  backend_index_[key] = operation_id;
  // The new id is exempt, so equal timestamps or a clock set back cannot evict the operation about
  // to be returned.
  trim_operations(&operation_id);
  drop_dangling_index_entries();
  return operation;
}

std::optional<StoredOperation> OperationStore::find_operation(const std::string& operation_id) {
  prune_operations(now_ms_());
  std::optional<StoredOperation> copy;
  {
    std::shared_lock read(operations_lock_);
    auto it = operations_.find(operation_id);
    if (it == operations_.end()) return std::nullopt;
    copy = it->second;
  }
  // Looked up again because another thread may erase the entry between the two locks. Polling
  // refreshes an unfinished operation, which makes it a later choice for trimming; a finished one
  // keeps its time so that it still expires. The copy returned carries the time from before this
  // refresh.
  std::unique_lock write(operations_lock_);
  auto it = operations_.find(operation_id);
  if (it != operations_.end() && !is_finished(it->second.status)) it->second.updated_at_ms = now_ms_();
  return copy;
}

void OperationStore::set_operation_status(const std::string& operation_id, OperationStatus status,
                                          uint64_t updated_at_ms) {
  std::unique_lock write(operations_lock_);
  auto it = operations_.find(operation_id);
  if (it == operations_.end()) return;
  it->second.status = status;
  it->second.updated_at_ms = updated_at_ms;
}

size_t OperationStore::operation_count() const {
  std::shared_lock read(operations_lock_);
  return operations_.size();
}

void OperationStore::prune_operations(uint64_t now) {
  // At now = 1,000,000 the cutoff is 100,000: a finished operation last updated at 99,999 goes,
  // one at 100,000 stays. The test for a small clock value prevents unsigned wrap-around, which
  // would expire everything finished.
  uint64_t cutoff = now > kOperationTtlMs ? now - kOperationTtlMs : 0;
  std::unique_lock operations(operations_lock_);
  std::unique_lock index(index_lock_);
  std::erase_if(operations_, [cutoff](const auto& entry) {
    return is_finished(entry.second.status) && entry.second.updated_at_ms < cutoff;
  });
  trim_operations(nullptr);
  drop_dangling_index_entries();
}

void OperationStore::trim_operations(const std::string* keep) {
  while (operations_.size() > kMaxOperations) {
    // Picks the least recently updated entry. Finished ones go first; an unfinished one is evicted
    // only when no finished one is left.
    auto pick = [&](bool finished_only) {
      auto best = operations_.end();
      for (auto it = operations_.begin(); it != operations_.end(); ++it) {
        if (keep && it->first == *keep) continue;
        if (finished_only && !is_finished(it->second.status)) continue;
        if (best == operations_.end() || it->second.updated_at_ms < best->second.updated_at_ms) best = it;
      }
      return best;
    };
    auto candidate = pick(true);
    if (candidate == operations_.end()) candidate = pick(false);
    if (candidate == operations_.end()) return;
    // Copied because erasing the entry destroys its key, which the index cleanup still needs.
    std::string gone = candidate->first;
    operations_.erase(candidate);
    std::erase_if(backend_index_, [&gone](const auto& entry) { return entry.second == gone; });
  }
}

void OperationStore::drop_dangling_index_entries() {
  std::erase_if(backend_index_, [this](const auto& entry) { return !operations_.count(entry.second); });
}

json accepted_response(const std::string& request_id, const StoredOperation& operation) {
  return json{{"eventsUrl", "/api/operations/" + operation.operation_id + "/events"},
              {"ok", true},
              {"operationId", operation.operation_id},
              {"requestId", request_id},
              {"status", "accepted"},
              {"statusUrl", "/api/operations/" + operation.operation_id}};
}

}  // namespace velnor::plugins::local_command
