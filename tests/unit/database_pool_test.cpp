// The one-connection pool and the parameter scanner underneath the queries.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "commands/database/client_sqlite_state.h"
#include "commands/database/connection_pool.h"
#include "commands/database/sql_parameters.h"
#include "test_env.h"

namespace velnor::database {
namespace {

using namespace std::chrono_literals;
using velnor::testing::TempProfile;

// Calls with the same profile name the same file, so two pools can be opened on one database. The
// tests declare the profile before the pool, so the pool is destroyed first.
SqliteConnectOptions file_options(const TempProfile& profile) {
  SqliteConnectOptions options;
  options.filename = (profile.dir() / "pool.db").string();
  options.create_if_missing = true;
  return options;
}

TEST(ConnectionPool, WaitersGiveUpAfterTheAcquireTimeOut) {
  TempProfile profile;
  PoolSettings settings;
  settings.acquire_timeout = 50ms;
  auto pool = ConnectionPool::open(file_options(profile), settings);
  ASSERT_TRUE(pool.ok()) << pool.error();
  // This lease has to stay alive: it occupies the only connection, so the second request can do
  // nothing but wait out its 50 ms.
  auto held = (*pool)->acquire();
  ASSERT_TRUE(held.ok());
  auto second = (*pool)->acquire();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "pool timed out while waiting for an open connection");
}

TEST(ConnectionPool, CloseWaitsForTheLentConnectionAndRefusesNewRequests) {
  TempProfile profile;
  auto pool = ConnectionPool::open(file_options(profile));
  ASSERT_TRUE(pool.ok());
  auto first = (*pool)->acquire();
  ASSERT_TRUE(first.ok());
  // Moving the lease to the heap lets the test choose the moment it is returned, by resetting the
  // pointer, instead of waiting for the end of the scope.
  auto lease = std::make_unique<ConnectionPool::Lease>(std::move(*first));
  // Atomic because the closer thread writes it while the test thread reads it.
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    (*pool)->close();
    closed = true;
  });
  // Gives the closer time to get into close(). If the thread starts late, the flag is still false,
  // so a slow machine cannot make the check fail.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(closed);
  // The lent connection still works while the pool closes.
  EXPECT_TRUE((*lease)->run("SELECT 1", json::array()).ok());
  // Returning the connection is what lets close() finish; joining before this would wait forever.
  lease.reset();
  closer.join();
  EXPECT_TRUE(closed);
  auto after = (*pool)->execute("SELECT 1", json::array());
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "attempted to acquire a connection on a closed pool");
}

TEST(ConnectionPool, CallersAreServedInArrivalOrder) {
  TempProfile profile;
  auto pool = ConnectionPool::open(file_options(profile));
  ASSERT_TRUE(pool.ok());
  ASSERT_TRUE((*pool)->execute("CREATE TABLE log (n)", json::array()).ok());
  // Holding the connection forces the callers below to queue.
  auto first = (*pool)->acquire();
  ASSERT_TRUE(first.ok());
  auto lease = std::make_unique<ConnectionPool::Lease>(std::move(*first));
  std::vector<std::thread> callers;
  for (int n = 0; n < 5; ++n) {
    // n is captured by value because the loop changes it while the thread runs. Results are
    // ignored here, since a lost insert would show up in the final list. The last caller queues
    // after about 80 ms, and the first has then waited that long, so the acquire time-out must be
    // longer.
    callers.emplace_back([&, n] { (void)(*pool)->execute("INSERT INTO log VALUES ($1)", json::array({n})); });
    std::this_thread::sleep_for(20ms);  // let each caller queue before the next
  }
  lease.reset();
  for (auto& t : callers) t.join();
  auto rows = (*pool)->select("SELECT group_concat(n) AS order_seen FROM log", json::array());
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)[0]["order_seen"], "0,1,2,3,4");
}

TEST(ConnectionPool, ExpiredConnectionsAreReopenedButNotInsideATransaction) {
  TempProfile profile;
  PoolSettings settings;
  // With a zero limit, a connection that has rested for even a few milliseconds counts as expired
  // at its next use.
  settings.idle_timeout = 0s;
  auto pool = ConnectionPool::open(file_options(profile), settings);
  ASSERT_TRUE(pool.ok());
  // A temporary table lives only as long as its connection.
  ASSERT_TRUE((*pool)->execute("CREATE TEMP TABLE scratch (v)", json::array()).ok());
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE((*pool)->select("SELECT * FROM scratch", json::array()).ok());

  // Both statements go in one call, so the connection cannot be replaced between creating the
  // table and opening the transaction. The open transaction then keeps it through the pause, and
  // scratch is still there.
  ASSERT_TRUE((*pool)->execute("CREATE TEMP TABLE scratch (v); BEGIN", json::array()).ok());
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE((*pool)->select("SELECT * FROM scratch", json::array()).ok());
  ASSERT_TRUE((*pool)->execute("COMMIT", json::array()).ok());
  // Every new connection gets the connection settings again.
  std::this_thread::sleep_for(5ms);
  auto keys = (*pool)->select("PRAGMA foreign_keys", json::array());
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ((*keys)[0]["foreign_keys"], 1);
}

TEST(ConnectionPool, StatementsAreCachedPerConnection) {
  TempProfile profile;
  auto pool = ConnectionPool::open(file_options(profile));
  ASSERT_TRUE(pool.ok());
  // More distinct statements than the cache holds, then the first again:
  // evicted statements are prepared anew and still bind correctly.
  for (int round = 0; round < 2; ++round) {
    // Each i gives a different SQL text and so a separate statement. With $1 bound to 1, "SELECT
    // $1 + 4 AS v" must give 5 in both rounds.
    for (size_t i = 0; i < kStatementCacheCapacity + 5; ++i) {
      auto rows = (*pool)->select("SELECT $1 + " + std::to_string(i) + " AS v", json::array({1}));
      ASSERT_TRUE(rows.ok());
      EXPECT_EQ((*rows)[0]["v"], static_cast<int>(i) + 1);
    }
  }
}

TEST(ConnectionPool, MultiStatementTextsRunEveryStatement) {
  TempProfile profile;
  auto pool = ConnectionPool::open(file_options(profile));
  ASSERT_TRUE(pool.ok());
  // Parameter numbers run over the whole text: $1 is used by the second statement and $2 by the
  // third. The count of 2 adds up both inserts, and the trailing comment is not run as a
  // statement.
  auto ran = (*pool)->execute("CREATE TABLE t (v); INSERT INTO t VALUES ($1); INSERT INTO t VALUES ($2); -- done",
                              json::array({"a", "b"}));
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran->rows_affected, 2u);
  // Rows of both selects land in one list, in statement order, hence a, b, then x.
  auto rows = (*pool)->select("SELECT v FROM t ORDER BY v; SELECT 'x' AS v", json::array());
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(json(*rows).dump(), R"([{"v":"a"},{"v":"b"},{"v":"x"}])");
}

// Registering hands back the pool it displaced, or null if the handle was new, so the caller still
// holds the old pool. Removing works the same way, and a second removal gives null.
TEST(ClientSqliteState, ALaterRegistrationReplacesTheEarlierPool) {
  TempProfile profile;
  ClientSqliteState state;
  auto first = ConnectionPool::open(file_options(profile));
  auto second = ConnectionPool::open(file_options(profile));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(state.register_open_pool("h", *first), nullptr);
  EXPECT_EQ(state.register_open_pool("h", *second), *first);
  EXPECT_EQ(*state.find_open_pool("h"), *second);
  EXPECT_EQ(state.remove_open_pool("h"), *second);
  EXPECT_EQ(state.remove_open_pool("h"), nullptr);
  EXPECT_EQ(state.find_open_pool("h").error(), "SQLite database not loaded: h");
}

TEST(SqlParameters, ScanSkipsLiteralsAndComments) {
  struct Case {
    std::string sql;
    std::vector<std::string> tokens;
  };
  // Doubled quotes do not end a literal, a line comment ends at the newline, and an unterminated
  // literal swallows the rest. "a$1" is part of an identifier, and a bare "$" or ":" gives no
  // token.
  const Case cases[] = {
      {"SELECT ?, ?12, $1, :a, @b, $c::d(e) FROM t", {"?", "?12", "$1", ":a", "@b", "$c::d(e)"}},
      {"SELECT '?', 'it''s ?', \"$1\", `?`, [?] , x'3F'", {}},
      {"SELECT 1 -- ? $1\n, ? /* $2 ? */ , $3", {"?", "$3"}},
      {"SELECT a$1, $ , : FROM t", {}},
      {"SELECT 'unterminated ?", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& token : scan_parameters(c.sql)) got.push_back(token.text);
    EXPECT_EQ(got, c.tokens) << c.sql;
  }
}

TEST(SqlParameters, NumbersForEachIndex) {
  using Names = std::vector<std::optional<std::string>>;
  // "?3, ?": indexes 1 and 2 are unused, the lone "?" is index 4 and the first lone one.
  auto mixed = parameter_value_numbers("SELECT ?3, ?", Names{std::nullopt, std::nullopt, "?3", std::nullopt});
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(*mixed, (std::vector<std::optional<size_t>>{std::nullopt, std::nullopt, 3, 1}));
  // SQLite numbers named parameters by first appearance, so index 1 is "$2" and takes value 2, and
  // index 2 is "$1" and takes value 1.
  auto dollars = parameter_value_numbers("SELECT $2, $1", Names{"$2", "$1"});
  ASSERT_TRUE(dollars.ok());
  EXPECT_EQ(*dollars, (std::vector<std::optional<size_t>>{2, 1}));
}

}  // namespace
}  // namespace velnor::database
