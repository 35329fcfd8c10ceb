// The open SQLite databases of the web UI, by database handle (the exact
// "sqlite:…" text the loading command received or built).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "support/result.h"

namespace velnor::database {

class ConnectionPool;
using PoolRef = std::shared_ptr<ConnectionPool>;

// Each operation holds the lock for its map work only, never while SQL runs.
class ClientSqliteState {
 public:
  bool is_registered(const std::string& handle) const {
    std::shared_lock lock(mutex_);
    return pools_.count(handle) != 0;
  }

  // Registers the pool; answers the pool it replaced, if any.
  PoolRef register_open_pool(const std::string& handle, PoolRef pool) {
    std::unique_lock lock(mutex_);
    PoolRef& slot = pools_[handle];
    PoolRef previous = std::move(slot);
    slot = std::move(pool);
    return previous;
  }

  // "SQLite database not loaded: {handle}" when the handle is not registered.
  Result<PoolRef> find_open_pool(const std::string& handle) const {
    std::shared_lock lock(mutex_);
    auto it = pools_.find(handle);
    if (it == pools_.end()) return fail("SQLite database not loaded: " + handle);
    return it->second;
  }

  PoolRef remove_open_pool(const std::string& handle) {
    std::unique_lock lock(mutex_);
    auto it = pools_.find(handle);
    if (it == pools_.end()) return nullptr;
    PoolRef pool = std::move(it->second);
    pools_.erase(it);
    return pool;
  }

  std::vector<PoolRef> take_all_open_pools() {
    std::unique_lock lock(mutex_);
    std::vector<PoolRef> out;
    for (auto& [handle, pool] : pools_) out.push_back(std::move(pool));
    pools_.clear();
    return out;
  }

  // Every registered pool, for checks that look at the files they hold open.
  std::vector<PoolRef> snapshot() const {
    std::shared_lock lock(mutex_);
    std::vector<PoolRef> out;
    for (const auto& [handle, pool] : pools_) out.push_back(pool);
    return out;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, PoolRef> pools_;
};

}  // namespace velnor::database
