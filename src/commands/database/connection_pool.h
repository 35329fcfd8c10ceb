// A pool of one SQLite connection per database: statements on a database run
// one after another, in the order they asked for the connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "commands/database/sqlite_connection.h"
#include "commands/database/sqlite_url.h"
#include "support/result.h"

namespace velnor::database {

struct PoolSettings {
  std::chrono::milliseconds acquire_timeout{30'000};  // opening included
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
};

inline constexpr std::string_view kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr std::string_view kPoolClosed = "attempted to acquire a connection on a closed pool";

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // The connection lent to one caller; it goes back to the pool when dropped.
  class Lease {
   public:
    Lease(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<SqliteConnection> connection)
        : pool_(std::move(pool)), connection_(std::move(connection)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    SqliteConnection& operator*() { return *connection_; }
    SqliteConnection* operator->() { return connection_.get(); }

   private:
    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<SqliteConnection> connection_;
  };

  // Creates the pool and opens its connection once, within the acquire time-out.
  static Result<std::shared_ptr<ConnectionPool>> open(SqliteConnectOptions options, PoolSettings settings = {});

  Result<Lease> acquire();
  // Runs one SQL text on the pool's connection.
  Result<ExecuteSummary> execute(std::string_view sql, const json& values);
  Result<std::vector<json>> select(std::string_view sql, const json& values);

  // Refuses new requests, waits for the lent connection and closes it.
  void close();
  bool is_closed() const;
  const SqliteConnectOptions& options() const { return options_; }

 private:
  ConnectionPool(SqliteConnectOptions options, PoolSettings settings)
      : options_(std::move(options)), settings_(settings) {}
  void give_back(std::unique_ptr<SqliteConnection> connection);
  bool expired(const SqliteConnection& connection) const;
  Result<std::unique_ptr<SqliteConnection>> wait_for_turn();
  void leave_queue(uint64_t ticket);

  const SqliteConnectOptions options_;
  const PoolSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<SqliteConnection> idle_;
  bool lent_ = false;
  bool closed_ = false;
  std::deque<uint64_t> queue_;  // waiting callers, first come first served
  uint64_t next_ticket_ = 0;
};

}  // namespace velnor::database
