/*
 * Opens SQLite connections and runs SQL text that may hold several statements. A run prepares one
 * statement at a time from a byte offset, binds the values, steps it to the end, releases it and
 * moves on to where SQLite stopped parsing. Text made up of a single statement is kept prepared in
 * a least-recently-used cache, together with its parameter numbers; other statements live for one
 * run. The cache and the connection's change counters are shared state without a lock here, so a
 * connection must serve one thread at a time.
 */
#include "commands/database/sqlite_connection.h"

#include <filesystem>
#include <map>

#include "commands/database/sql_parameters.h"
#include "commands/database/sqlite_values.h"

namespace velnor::database {
namespace {

bool only_white_space(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

std::string result_code_text(int code) {
  return "error returned from database: (code: " + std::to_string(code) + ") " + sqlite3_errstr(code);
}

// Members ordered by column name; a repeated name keeps the later column.
json row_object(sqlite3_stmt* statement) {
  std::map<std::string, json> members;
  int columns = sqlite3_column_count(statement);
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(statement, c);
    members[name ? name : ""] = sqlite_cell_to_json(statement, c);
  }
  json row = json::object();
  for (auto& [name, value] : members) row[name] = std::move(value);
  return row;
}

}  // namespace

std::string database_error_text(sqlite3* db) {
  return "error returned from database: (code: " + std::to_string(sqlite3_extended_errcode(db)) + ") " +
         sqlite3_errmsg(db);
}

SqliteConnection::SqliteConnection(sqlite3* db) : db_(db), opened_at_(Clock::now()), last_used_(opened_at_) {}

SqliteConnection::~SqliteConnection() {
  // Finalized before the close, since sqlite3_close_v2 keeps a connection alive for as long as it
  // has unfinalized statements.
  for (auto& cached : cache_order_) sqlite3_finalize(cached.statement);
  sqlite3_close_v2(db_);
}

Result<std::unique_ptr<SqliteConnection>> SqliteConnection::open(const SqliteConnectOptions& options) {
  // NOMUTEX turns off SQLite's own locking of the connection, so callers must not use one
  // connection from two threads at once.
  int flags = SQLITE_OPEN_NOMUTEX | (options.shared_cache ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE);
  std::string filename = options.filename;
  if (options.in_memory) {
    filename = ":memory:";
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY;
  } else if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE | (options.create_if_missing ? SQLITE_OPEN_CREATE : 0);
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(filename.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle. It holds the error message, so the text is
    // taken before the handle is closed; closing null does nothing.
    std::string message = db ? database_error_text(db) : result_code_text(rc);
    sqlite3_close_v2(db);
    return fail(message);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
  auto keys = connection->run_script("PRAGMA foreign_keys = ON");
  if (!keys) return fail(keys.error());
  return connection;
}

Outcome<> SqliteConnection::create_database_file(const SqliteConnectOptions& options) {
  SqliteConnectOptions creating = options;
  creating.read_only = false;
  creating.create_if_missing = true;
  std::error_code ec;
  // Must be asked before opening, because the open itself creates the file.
  const bool is_new = !options.in_memory && !std::filesystem::exists(options.filename, ec);
  auto connection = open(creating);
  if (!connection) return fail(connection.error());
  // A database we create is the user's alone; SQLite gives its WAL and
  // shared-memory files the same mode.
  if (is_new) {
    std::filesystem::permissions(options.filename,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
  }
  // Run after the permissions are set, so the side files start out with the private mode. WAL mode
  // is stored in the database file, so later connections find it already on. The connection closes
  // when this function returns.
  return (*connection)->run_script("PRAGMA journal_mode = WAL");
}

Result<SqliteConnection::Prepared> SqliteConnection::prepare_at(std::string_view sql, size_t offset) {
  // The cache is keyed by the whole SQL text, so only a run's first statement can hit it. A hit
  // covers the entire text and ends the run after it.
  if (offset == 0) {
    auto hit = cache_.find(sql);
    if (hit != cache_.end()) {
      // splice moves the list node without copying it, so the iterators in `cache_` and pointers
      // to the entry stay valid.
      cache_order_.splice(cache_order_.begin(), cache_order_, hit->second);
      return Prepared{hit->second->statement, &*hit->second, sql.size()};
    }
  }
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const char* start = sql.data() + offset;
  int rc = sqlite3_prepare_v3(db_, start, static_cast<int>(sql.size() - offset),
                              offset == 0 ? SQLITE_PREPARE_PERSISTENT : 0, &statement, &tail);
  if (rc != SQLITE_OK) return fail(database_error_text(db_));
  // Measured from the start of the whole text, not from `offset`. In "SELECT 1; SELECT 2" the
  // first statement consumes 9, which is the offset of the next call.
  size_t consumed = tail ? static_cast<size_t>(tail - sql.data()) : sql.size();
  Prepared prepared{statement, nullptr, consumed};
  // Text with anything but white space behind the first statement is not cached, because a later
  // hit would skip the rest.
  if (statement && offset == 0 && only_white_space(sql.substr(consumed))) {
    cache_order_.push_front(CachedStatement{std::string(sql), statement, std::nullopt});
    // The key is a view into the string held by the list node, so the node has to exist first.
    cache_[cache_order_.front().sql] = cache_order_.begin();
    prepared.cached = &cache_order_.front();
    prepared.consumed = sql.size();
    if (cache_order_.size() > kStatementCacheCapacity) {
      auto& oldest = cache_order_.back();
      // The map entry goes before the node, whose string its key points into. The new statement
      // sits at the front, so it is never the one evicted.
      cache_.erase(oldest.sql);
      sqlite3_finalize(oldest.statement);
      cache_order_.pop_back();
    }
  }
  return prepared;
}

// A cached statement is reset and its bindings cleared, so a later run with fewer values does not
// see old ones. A statement that is not cached is finalized, and its pointer must not be used
// afterwards.
void SqliteConnection::finish(Prepared& prepared) {
  if (prepared.cached) {
    sqlite3_reset(prepared.statement);
    sqlite3_clear_bindings(prepared.statement);
  } else {
    sqlite3_finalize(prepared.statement);
  }
}

// Looking parameter names up costs SQLite a scan each, so a cached
// statement works its numbers out once.
Result<SqliteConnection::ValueNumbers> SqliteConnection::value_numbers(sqlite3_stmt* statement,
                                                                      std::string_view statement_sql) {
  int count = sqlite3_bind_parameter_count(statement);
  std::vector<std::optional<std::string>> names(count);
  for (int i = 1; i <= count; ++i) {
    if (const char* name = sqlite3_bind_parameter_name(statement, i)) names[i - 1] = name;
  }
  return parameter_value_numbers(statement_sql, names);
}

Outcome<> SqliteConnection::bind_values(Prepared& prepared, std::string_view statement_sql, const json& values) {
  ValueNumbers computed;
  const ValueNumbers* numbers = prepared.cached && prepared.cached->numbers ? &*prepared.cached->numbers : nullptr;
  if (!numbers) {
    auto worked_out = value_numbers(prepared.statement, statement_sql);
    if (!worked_out) return fail(worked_out.error());
    if (prepared.cached) {
      prepared.cached->numbers = std::move(*worked_out);
      numbers = &*prepared.cached->numbers;
    } else {
      computed = std::move(*worked_out);
      numbers = &computed;
    }
  }
  for (size_t i = 0; i < numbers->size(); ++i) {
    const auto& number = (*numbers)[i];
    // With "$1, $2" and one value, number 2 exceeds the size, so the second parameter stays
    // unbound instead of failing.
    if (!number || *number > values.size()) continue;  // unbound reads as NULL
    if (bind_json_value(prepared.statement, static_cast<int>(i + 1), values[*number - 1]) != SQLITE_OK) {
      return fail(database_error_text(db_));
    }
  }
  return ok_status();
}

Outcome<> SqliteConnection::step_all(sqlite3_stmt* statement, std::vector<json>* rows, ExecuteSummary& summary) {
  sqlite3_int64 changes_before = sqlite3_total_changes64(db_);
  for (;;) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      // Without `rows` the statement is still stepped to its end, and its rows are dropped.
      if (rows) rows->push_back(row_object(statement));
      continue;
    }
    if (rc == SQLITE_DONE) break;
    return fail(database_error_text(db_));
  }
  // The connection's change count is only meaningful when this statement
  // changed rows; otherwise it still holds an earlier statement's count.
  if (sqlite3_total_changes64(db_) != changes_before) {
    // Counts add up over the whole text: an UPDATE of 3 rows, a SELECT and a DELETE of 2 rows give
    // 5. Rows changed by triggers are not in this count.
    summary.rows_affected += static_cast<uint64_t>(sqlite3_changes64(db_));
  }
  return ok_status();
}

Result<ExecuteSummary> SqliteConnection::run(std::string_view sql, const json& values, std::vector<json>* rows) {
  ExecuteSummary summary;
  size_t offset = 0;
  while (offset < sql.size()) {
    auto prepared = prepare_at(sql, offset);
    if (!prepared) return fail(prepared.error());
    size_t next = prepared->consumed;
    // SQLite gives no statement for text holding only white space or a comment, so there is
    // nothing to bind or release.
    if (prepared->statement) {
      // Each statement gets only its own part of the text but the full list of values. Numbering
      // starts afresh, so a lone "?" in the second statement takes the first value again.
      auto bound = bind_values(*prepared, sql.substr(offset, next - offset), values);
      auto stepped = bound ? step_all(prepared->statement, rows, summary) : bound;
      // Runs after a failure too, or a cached statement would stay active. The error text was
      // already taken from the connection, which the reset could otherwise change.
      finish(*prepared);
      // The first failure ends the run. Statements before it are not rolled back here; that is
      // left to a transaction of the caller.
      if (!stepped) return fail(stepped.error());
    }
    // Guards against an endless loop should a prepare consume nothing.
    if (next <= offset) break;
    offset = next;
  }
  summary.last_insert_id = sqlite3_last_insert_rowid(db_);
  return summary;
}

Outcome<> SqliteConnection::run_script(std::string_view sql) {
  auto ran = run(sql, json::array());
  if (!ran) return fail(ran.error());
  return ok_status();
}

}  // namespace velnor::database
