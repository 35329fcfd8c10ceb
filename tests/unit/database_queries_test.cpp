// The query commands over an extension database: JSON values in and out,
// parameters by number, result forms and the registry.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_env.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;
using velnor::testing::TempProfile;
using velnor::testing::TestHost;

// Gives every test its own profile with one extension database already loaded through the command
// interface. The tests work through commands rather than on the pool, so argument handling and
// JSON conversion are covered too.
class DatabaseQueries : public ::testing::Test {
 protected:
  // Neither the file nor its folder exists beforehand; the load command creates both and answers
  // with the handle itself. If an assertion here fails, the test body is not run.
  void SetUp() override {
    path = profile.root() / "plugins" / "ext" / "store.db";
    db = "sqlite:" + path.string();
    auto loaded = host.call("client_sqlite_load", {{"db", db}});
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, json(db));
  }

  commands::CommandResult execute(const std::string& sql, json values = json::array()) {
    return host.call("client_sqlite_execute", {{"db", db}, {"query", sql}, {"values", values}});
  }
  commands::CommandResult select(const std::string& sql, json values = json::array()) {
    return host.call("client_sqlite_select", {{"db", db}, {"query", sql}, {"values", values}});
  }
  // A failed query is recorded as a test failure and gives a null value, so the caller's
  // comparison fails as well but the test carries on.
  json rows(const std::string& sql, json values = json::array()) {
    auto r = select(sql, std::move(values));
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error().dump());
    return r.ok() ? *r : json();
  }
  // Success turns into the text "<ok>", so an unexpected success appears as a readable mismatch.
  // Errors must be JSON strings, because get throws for another type.
  std::string error_of(const commands::CommandResult& r) { return r.ok() ? "<ok>" : r.error().get<std::string>(); }

  // Declared before the host so that it is destroyed after it, which keeps the profile in place
  // while the host shuts down.
  TempProfile profile;
  TestHost host;
  fs::path path;
  std::string db;
};

TEST_F(DatabaseQueries, ValuesBindByTheirJsonType) {
  // The column has no declared type, so SQLite converts nothing on insert and typeof shows what
  // was really bound.
  ASSERT_TRUE(execute("CREATE TABLE t (v)").ok());
  // 18446744073709551615 does not fit a signed 64-bit integer and is bound as a real, losing
  // digits. Arrays and objects become compact JSON text with sorted keys, and the last of two
  // equal keys wins. The smallest integer is written as a subtraction because its positive half is
  // too large for a long long literal.
  const std::pair<json, std::string> cases[] = {
      {json(3), R"([{"kind":"integer","v":3}])"},
      {json(-9223372036854775807LL - 1), R"([{"kind":"integer","v":-9223372036854775808}])"},
      {json::parse("3.5"), R"([{"kind":"real","v":3.5}])"},
      {json::parse("3.0"), R"([{"kind":"real","v":3.0}])"},
      {json::parse("18446744073709551615"), R"([{"kind":"real","v":1.8446744073709552e+19}])"},
      {json(true), R"([{"kind":"integer","v":1}])"},
      {json(false), R"([{"kind":"integer","v":0}])"},
      {json(nullptr), R"([{"kind":"null","v":null}])"},
      {json("text"), R"([{"kind":"text","v":"text"}])"},
      {json::parse(R"([1, {"b": 1, "a": [true, null]}])"), R"([{"kind":"text","v":"[1,{\"a\":[true,null],\"b\":1}]"}])"},
      {json::parse(R"({"b": 1, "a": 2, "b": 3})"), R"([{"kind":"text","v":"{\"a\":2,\"b\":3}"}])"},
  };
  for (const auto& [value, expected] : cases) {
    ASSERT_TRUE(execute("DELETE FROM t").ok());
    ASSERT_TRUE(execute("INSERT INTO t (v) VALUES ($1)", json::array({value})).ok());
    EXPECT_EQ(rows("SELECT typeof(v) AS kind, v FROM t").dump(), expected) << value.dump();
  }
}

// Values that JSON cannot carry come back as null: text that is not valid UTF-8, and both
// infinities, which 1e999 and -1e999 overflow to. A blob becomes a list of byte values, and an
// empty blob an empty list rather than null.
TEST_F(DatabaseQueries, CellsConvertByTheirStorageClass) {
  EXPECT_EQ(rows("SELECT 42 AS i, 2.5 AS r, 'x' AS t, x'007fff' AS b, NULL AS n, x'' AS e, "
                 "CAST(x'ff' AS TEXT) AS bad, 1e999 AS inf, -1e999 AS ninf")
                .dump(),
            R"([{"b":[0,127,255],"bad":null,"e":[],"i":42,"inf":null,"n":null,"ninf":null,"r":2.5,"t":"x"}])");
  // The declared type plays no part: a text in an INTEGER column stays text.
  ASSERT_TRUE(execute("CREATE TABLE typed (n INTEGER, flag BOOLEAN)").ok());
  // SQLite keeps text that does not look like a number unchanged in an INTEGER column. The bound
  // true is stored as 1 and is not turned back into a boolean on reading.
  ASSERT_TRUE(execute("INSERT INTO typed VALUES ('not a number', $1)", json::array({true})).ok());
  EXPECT_EQ(rows("SELECT * FROM typed").dump(), R"([{"flag":1,"n":"not a number"}])");
}

// Names sort by byte value, so "B" comes before "a" and "a" before "ab", whatever the column order
// in the SQL. An expression without an alias is named by its own source text.
TEST_F(DatabaseQueries, RowMembersAreOrderedByNameAndLaterColumnsWin) {
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT 2 AS b, 1 AS a", R"([{"a":1,"b":2}])"},
      {"SELECT 1 AS ab, 2 AS a, 3 AS B", R"([{"B":3,"a":2,"ab":1}])"},
      {"SELECT 1 AS x, 2 AS x", R"([{"x":2}])"},
      {"SELECT 1 + 1", R"([{"1 + 1":2}])"},
      {"SELECT NULL", R"([{"NULL":null}])"},
      {"SELECT 1 WHERE 0", "[]"},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(rows(sql).dump(), expected) << sql;
}

TEST_F(DatabaseQueries, ParametersTakeTheValueTheirNumberNames) {
  struct Case {
    std::string sql;
    json values;
    std::string expected;
  };
  // A number beyond the supplied values reads as NULL, so $3 with only {7} is null, and surplus
  // values are ignored. Marks inside literals, comments and bracketed names are not counted: in
  // the last case the only parameter is the lone "?", which takes 5.
  const Case cases[] = {
      {"SELECT $2 AS a, $1 AS b, $2 AS c", {10, 20}, R"([{"a":20,"b":10,"c":20}])"},
      {"SELECT ?2 AS a, ?1 AS b", {1, 2}, R"([{"a":2,"b":1}])"},
      {"SELECT ? AS a, ? AS b", {1, 2}, R"([{"a":1,"b":2}])"},
      // A lone "?" counts only lone question marks, whatever numbers stand before it.
      {"SELECT ?3 AS a, ? AS b", {1, 2, 3, 4}, R"([{"a":3,"b":1}])"},
      {"SELECT $1 AS a, $3 AS b", {7}, R"([{"a":7,"b":null}])"},
      {"SELECT $3 AS a, $1 AS b", {7}, R"([{"a":null,"b":7}])"},
      {"SELECT $1 AS a", {1, 2, 3}, R"([{"a":1}])"},
      {"SELECT '?' AS q, ? AS a -- ? $2\n", {5}, R"([{"a":5,"q":"?"}])"},
      {"SELECT /* ? */ ? AS \"?x\", [$9] AS b FROM (SELECT 1 AS [$9])", {5}, R"([{"?x":5,"b":1}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(c.sql, c.values).dump(), c.expected) << c.sql;
}

// One value is supplied each time, so the refusal comes from the parameter's name and not from a
// shortage of values. Both commands must give the same message.
TEST_F(DatabaseQueries, LetteredParameterNamesAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT $name",
       "encountered unexpected or invalid data: parameters with non-integer names are not currently supported: name"},
      {"SELECT :x", "encountered unexpected or invalid data: unsupported SQL parameter format: :x"},
      {"SELECT @x", "encountered unexpected or invalid data: unsupported SQL parameter format: @x"},
      {"SELECT $0", "encountered unexpected or invalid data: parameter $0 has no value: parameters are numbered from 1"},
  };
  for (const auto& [sql, message] : cases) {
    EXPECT_EQ(error_of(select(sql, {1})), message) << sql;
    EXPECT_EQ(error_of(execute(sql, {1})), message) << sql;
  }
}

// lastInsertId belongs to the connection and not to the statement, so it stays 3 through the
// updates and the CREATE TABLE. The second update matches ids 1 and 2, hence 2 rows.
TEST_F(DatabaseQueries, ExecuteReportsChangedRowsAndTheLastRowId) {
  ASSERT_TRUE(execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)").ok());
  EXPECT_EQ(execute("INSERT INTO t (v) VALUES ('a'), ('b'), ('c')")->dump(), R"({"rowsAffected":3,"lastInsertId":3})");
  EXPECT_EQ(execute("UPDATE t SET v = 'z' WHERE id = $1", {99})->dump(), R"({"rowsAffected":0,"lastInsertId":3})");
  EXPECT_EQ(execute("UPDATE t SET v = 'z' WHERE id < $1", {3})->dump(), R"({"rowsAffected":2,"lastInsertId":3})");
  // A statement that changes no rows does not repeat an earlier statement's count.
  EXPECT_EQ(execute("CREATE TABLE u (x)")->dump(), R"({"rowsAffected":0,"lastInsertId":3})");
  // A statement without result rows sent as a select still runs.
  EXPECT_EQ(rows("INSERT INTO t (v) VALUES ('d')").dump(), "[]");
  // Three rows from the first insert plus the one sent as a select make 4, which proves that it
  // ran.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t").dump(), R"([{"n":4}])");
}

// The code is SQLite's extended one where there is one: a broken UNIQUE constraint gives 2067 and
// not the general constraint code 19. An unknown table and a syntax error both give 1, so only the
// message tells them apart.
TEST_F(DatabaseQueries, DatabaseErrorsAnswerTheirCodeAndMessage) {
  ASSERT_TRUE(execute("CREATE TABLE t (k TEXT UNIQUE)").ok());
  ASSERT_TRUE(execute("INSERT INTO t VALUES ('a')").ok());
  EXPECT_EQ(error_of(select("SELECT * FROM missing")),
            "error returned from database: (code: 1) no such table: missing");
  EXPECT_EQ(error_of(execute("INSERT INTO t VALUES ('a')")),
            "error returned from database: (code: 2067) UNIQUE constraint failed: t.k");
  EXPECT_EQ(error_of(execute("SELEC 1")), "error returned from database: (code: 1) near \"SELEC\": syntax error");
  // A failed statement leaves the database open.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t").dump(), R"([{"n":1}])");
}

// This works only because the calls reach the same connection; on another one, ROLLBACK would find
// no open transaction and fail.
TEST_F(DatabaseQueries, ATransactionSpansSeveralCalls) {
  ASSERT_TRUE(execute("CREATE TABLE t (v)").ok());
  ASSERT_TRUE(execute("BEGIN").ok());
  ASSERT_TRUE(execute("INSERT INTO t VALUES (1)").ok());
  ASSERT_TRUE(execute("ROLLBACK").ok());
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t").dump(), R"([{"n":0}])");
}

TEST_F(DatabaseQueries, HandlesAreExactTexts) {
  // The extra slash names the same file, but the registry looks handles up by exact text and does
  // not normalize them, so this one counts as not loaded.
  std::string other = "sqlite:" + path.parent_path().string() + "//store.db";
  auto r = host.call("client_sqlite_select", {{"db", other}, {"query", "SELECT 1"}, {"values", json::array()}});
  EXPECT_EQ(error_of(r), "SQLite database not loaded: " + other);
  // The same file with "?mode=ro" is a pool of its own, and it cannot write.
  std::string read_only = db + "?mode=ro";
  // Opening read-only works here because the fixture has already created the file.
  ASSERT_TRUE(host.call("client_sqlite_load", {{"db", read_only}}).ok());
  r = host.call("client_sqlite_execute", {{"db", read_only}, {"query", "CREATE TABLE x (v)"}, {"values", json::array()}});
  EXPECT_EQ(error_of(r), "error returned from database: (code: 8) attempt to write a readonly database");
}

TEST_F(DatabaseQueries, CloseRemovesOneHandleOrAll) {
  std::string second = "sqlite:" + (profile.root() / "plugins" / "ext" / "second.db").string();
  ASSERT_TRUE(host.call("client_sqlite_load", {{"db", second}}).ok());
  // Closing a handle that was never loaded also answers true, so the answer does not tell whether
  // a pool was closed.
  EXPECT_EQ(*host.call("client_sqlite_close", {{"db", "sqlite:/never/loaded.db"}}), json(true));
  EXPECT_EQ(*host.call("client_sqlite_close", {{"db", second}}), json(true));
  EXPECT_TRUE(select("SELECT 1").ok());
  // Without a "db" argument the command closes all loaded databases, including the fixture's.
  EXPECT_EQ(*host.call("client_sqlite_close", json::object()), json(true));
  EXPECT_EQ(error_of(select("SELECT 1")), "SQLite database not loaded: " + db);
  // Loading again runs the whole flow.
  ASSERT_TRUE(host.call("client_sqlite_load", {{"db", db}}).ok());
  EXPECT_TRUE(select("SELECT 1").ok());
}

TEST_F(DatabaseQueries, ExtensionDatabasesAreCreatedInWalModeAndNeverMigrated) {
  EXPECT_EQ(rows("PRAGMA journal_mode").dump(), R"([{"journal_mode":"wal"}])");
  // An empty sqlite_master means that loading wrote no tables at all, not even for bookkeeping.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM sqlite_master").dump(), R"([{"n":0}])");
  EXPECT_EQ(rows("PRAGMA foreign_keys").dump(), R"([{"foreign_keys":1}])");
}

// The load fails when the file is opened, and by then no parent folder may have been made. A
// failed load also leaves nothing registered, so the select afterwards reports the handle as not
// loaded.
TEST_F(DatabaseQueries, ReadOnlyHandleOfAMissingFileCreatesNothing) {
  fs::path missing = profile.root() / "plugins" / "other" / "missing.db";
  std::string handle = "sqlite:" + missing.string() + "?mode=ro";
  auto r = host.call("client_sqlite_load", {{"db", handle}});
  EXPECT_EQ(error_of(r), "error returned from database: (code: 14) unable to open database file");
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  r = host.call("client_sqlite_select", {{"db", handle}, {"query", "SELECT 1"}, {"values", json::array()}});
  EXPECT_EQ(error_of(r), "SQLite database not loaded: " + handle);
}

TEST_F(DatabaseQueries, LoadingARegisteredHandleChecksNothingAgain) {
  // Opening the database anew would create the file again. That it stays absent after the second
  // load shows the registered pool was reused without a look at the disk.
  fs::remove(path);
  auto again = host.call("client_sqlite_load", {{"db", db}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, json(db));
  EXPECT_FALSE(fs::exists(path));
}

// A refusal has to come before the open, because opening would create the file; its absence from
// /tmp is checked after the loop.
TEST_F(DatabaseQueries, RefusedHandlesOpenNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"sqlite::memory:", "SQLite memory databases are not allowed through client path owner IPC"},
      {"sqlite:/tmp/velnor-elsewhere.db", "extension SQLite database must be under plugins dir: /tmp/velnor-elsewhere.db"},
  };
  for (const auto& [handle, message] : cases) {
    EXPECT_EQ(error_of(host.call("client_sqlite_load", {{"db", handle}})), message);
  }
  EXPECT_FALSE(fs::exists("/tmp/velnor-elsewhere.db"));
  EXPECT_EQ(error_of(host.call("client_sqlite_load", json::object())),
            "invalid args `db` for command `client_sqlite_load`: command client_sqlite_load missing required key db");
}

}  // namespace
}  // namespace velnor
