/*
 * Lends a single SQLite connection to one caller at a time, in arrival order. acquire takes a
 * ticket and waits in wait_for_turn, then reuses the idle connection or opens a new one; dropping
 * the Lease calls give_back, which wakes the waiters. While `lent_` is true the borrower alone
 * owns the connection, so opening it and running SQL need no mutex. The mutex guards the queue,
 * the flags and the idle connection.
 */
#include "commands/database/connection_pool.h"

#include <algorithm>

namespace velnor::database {

ConnectionPool::Lease::~Lease() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_));
}

Result<std::shared_ptr<ConnectionPool>> ConnectionPool::open(SqliteConnectOptions options, PoolSettings settings) {
  // acquire calls shared_from_this, so a shared_ptr must own the pool before that call. The first
  // lease ends on return, which leaves the opened connection idle for the next caller.
  std::shared_ptr<ConnectionPool> pool(new ConnectionPool(std::move(options), settings));
  auto first = pool->acquire();
  if (!first) return fail(first.error());
  return pool;
}

void ConnectionPool::leave_queue(uint64_t ticket) {
  // The caller holds mutex_. The wake-up matters when the front ticket leaves: with 4, 5 and 6
  // waiting, a time-out of 4 puts 5 in front, and 5 must check its turn again.
  queue_.erase(std::remove(queue_.begin(), queue_.end(), ticket), queue_.end());
  changed_.notify_all();
}

// Waits, in arrival order, until the connection is free; answers the idle
// connection (null when it has to be opened).
Result<std::unique_ptr<SqliteConnection>> ConnectionPool::wait_for_turn() {
  std::unique_lock lock(mutex_);
  if (closed_) return fail(std::string(kPoolClosed));
  uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  auto deadline = std::chrono::steady_clock::now() + settings_.acquire_timeout;
  auto my_turn = [&] { return closed_ || (!lent_ && queue_.front() == ticket); };
  if (!changed_.wait_until(lock, deadline, my_turn)) {
    leave_queue(ticket);
    return fail(std::string(kPoolTimedOut));
  }
  if (closed_) {
    leave_queue(ticket);
    return fail(std::string(kPoolClosed));
  }
  queue_.pop_front();
  lent_ = true;
  return std::move(idle_);
}

bool ConnectionPool::expired(const SqliteConnection& connection) const {
  // A connection inside a transaction is kept: closing it would roll the
  // caller's open transaction back.
  if (connection.in_transaction()) return false;
  auto now = SqliteConnection::Clock::now();
  // With the default settings, a connection unused for 601 seconds is dropped, and so is one
  // opened 1801 seconds ago even if it was used just now.
  return now - connection.last_used() > settings_.idle_timeout ||
         now - connection.opened_at() > settings_.max_lifetime;
}

Result<ConnectionPool::Lease> ConnectionPool::acquire() {
  auto idle = wait_for_turn();
  if (!idle) return fail(idle.error());
  std::unique_ptr<SqliteConnection> connection = std::move(*idle);
  if (connection && expired(*connection)) connection.reset();
  if (!connection) {
    auto opened = SqliteConnection::open(options_);
    if (!opened) {
      // Clears `lent_` for the next waiter. Without it, later calls to acquire would time out and
      // close would wait forever.
      give_back(nullptr);
      return fail(opened.error());
    }
    connection = std::move(*opened);
  }
  return Lease(shared_from_this(), std::move(connection));
}

void ConnectionPool::give_back(std::unique_ptr<SqliteConnection> connection) {
  if (connection) connection->mark_used();
  std::unique_ptr<SqliteConnection> to_close;
  {
    std::lock_guard lock(mutex_);
    lent_ = false;
    if (closed_) {
      to_close = std::move(connection);
    } else {
      idle_ = std::move(connection);
    }
  }
  changed_.notify_all();
}

Result<ExecuteSummary> ConnectionPool::execute(std::string_view sql, const json& values) {
  auto lease = acquire();
  if (!lease) return fail(lease.error());
  return (*lease)->run(sql, values);
}

Result<std::vector<json>> ConnectionPool::select(std::string_view sql, const json& values) {
  auto lease = acquire();
  if (!lease) return fail(lease.error());
  std::vector<json> rows;
  auto ran = (*lease)->run(sql, values, &rows);
  if (!ran) return fail(ran.error());
  return rows;
}

void ConnectionPool::close() {
  std::unique_ptr<SqliteConnection> to_close;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    // This wait has no time limit. A thread that still holds a Lease on this pool must drop it
    // before calling close, or it waits for itself.
    changed_.wait(lock, [&] { return !lent_; });
    to_close = std::move(idle_);
  }
}

bool ConnectionPool::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace velnor::database
