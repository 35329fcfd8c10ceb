// One SQLite connection with the settings every database of the web UI gets:
// foreign keys on, a 5 s busy time-out and a cache of 100 prepared statements.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/database/sqlite_url.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::database {

inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr size_t kStatementCacheCapacity = 100;

struct ExecuteSummary {
  uint64_t rows_affected = 0;  // rows changed by the statements themselves
  int64_t last_insert_id = 0;  // the connection's last inserted row id
};

// "error returned from database: (code: N) message", N the extended result code.
std::string database_error_text(sqlite3* db);

class SqliteConnection {
 public:
  using Clock = std::chrono::steady_clock;

  static Result<std::unique_ptr<SqliteConnection>> open(const SqliteConnectOptions& options);
  // Creates the database file in write-ahead-log mode and closes it again.
  static Outcome<> create_database_file(const SqliteConnectOptions& options);

  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs every statement of `sql`, binding `values` by parameter number;
  // result rows are appended to `rows` when it is given.
  Result<ExecuteSummary> run(std::string_view sql, const json& values, std::vector<json>* rows = nullptr);
  // Runs a script of statements without parameters or result rows.
  Outcome<> run_script(std::string_view sql);

  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  Clock::time_point opened_at() const { return opened_at_; }
  Clock::time_point last_used() const { return last_used_; }
  void mark_used() { last_used_ = Clock::now(); }

 private:
  explicit SqliteConnection(sqlite3* db);

  using ValueNumbers = std::vector<std::optional<size_t>>;
  struct CachedStatement {
    std::string sql;
    sqlite3_stmt* statement;
    std::optional<ValueNumbers> numbers;  // worked out on first use
  };
  // A prepared statement, either borrowed from the cache or owned for one run.
  struct Prepared {
    sqlite3_stmt* statement = nullptr;
    CachedStatement* cached = nullptr;
    size_t consumed = 0;  // bytes of the SQL text the statement covers
  };
  Result<Prepared> prepare_at(std::string_view sql, size_t offset);
  void finish(Prepared& prepared);
  Result<ValueNumbers> value_numbers(sqlite3_stmt* statement, std::string_view statement_sql);
  Outcome<> bind_values(Prepared& prepared, std::string_view statement_sql, const json& values);
  Outcome<> step_all(sqlite3_stmt* statement, std::vector<json>* rows, ExecuteSummary& summary);

  sqlite3* db_;
  Clock::time_point opened_at_;
  Clock::time_point last_used_;
  // Least recently used statements at the back.
  std::list<CachedStatement> cache_order_;
  std::unordered_map<std::string_view, std::list<CachedStatement>::iterator> cache_;
};

}  // namespace velnor::database
