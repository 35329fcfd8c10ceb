// Loading the client database: creation in WAL mode, the baseline migration
// and its bookkeeping, reloads, and what the schema enforces.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "commands/database/client_migrations.h"
#include "test_env.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;
using velnor::testing::ScopedEnv;
using velnor::testing::TempProfile;
using velnor::testing::TestHost;

// Runs SQL on a file directly, outside the host (as another program would).
void run_on_file(const fs::path& file, const std::string& sql) {
  // The data folder may not exist yet, because this runs before the host has loaded anything.
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // Copied before it is freed; the pointer stays null when the SQL succeeds.
  std::string text = message ? message : "";
  sqlite3_free(message);
  // Closed before the result is checked, because a failing ASSERT returns at once and would leave
  // the file open.
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Loads and queries the client database through host commands. The helpers take the host as a
// parameter, so a test can open the same file from a second or third `TestHost`, each standing for
// a new process.
class ClientDatabase : public ::testing::Test {
 protected:
  fs::path db_path() const { return profile.root() / "data" / "velnor.db"; }
  // The text that loading returns and that later calls must pass as `db`.
  std::string handle() const { return "sqlite:" + db_path().string(); }

  commands::CommandResult load(TestHost& h) { return h.call("client_sqlite_load_client_db"); }
  json rows(TestHost& h, const std::string& sql, json values = json::array()) {
    auto r = h.call("client_sqlite_select", {{"db", handle()}, {"query", sql}, {"values", values}});
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error().dump());
    // A failed query gives null json after recording the failure, so the comparison in the test
    // fails as well.
    return r.ok() ? *r : json();
  }
  // Hands back the raw result, since several tests expect the statement to be refused.
  commands::CommandResult execute(TestHost& h, const std::string& sql, json values = json::array()) {
    return h.call("client_sqlite_execute", {{"db", handle()}, {"query", sql}, {"values", values}});
  }
  std::string error_of(const commands::CommandResult& r) { return r.ok() ? "<ok>" : r.error().get<std::string>(); }
  // Every row of every table, as one text to compare across loads.
  std::string dump_all(TestHost& h) {
    std::string out;
    // The list includes `_schema_migrations`, so a repeated migration would show up in the
    // comparison through its bookkeeping row.
    for (const auto& table : rows(h, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      std::string name = table["name"];
      out += name + rows(h, "SELECT * FROM \"" + name + "\"").dump() + "\n";
    }
    return out;
  }

  TempProfile profile;
  TestHost host;
};

TEST_F(ClientDatabase, ANewFileGetsTheBaselineInWalMode) {
  auto loaded = load(host);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, json(handle()));
  EXPECT_EQ(rows(host, "PRAGMA journal_mode").dump(), R"([{"journal_mode":"wal"}])");
  EXPECT_EQ(rows(host, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").dump(),
            R"([{"name":"_schema_migrations"},{"name":"app_meta"},{"name":"extension_kv"},)"
            R"({"name":"library_entries"},{"name":"library_entry_tags"},{"name":"library_tags"},)"
            R"({"name":"ocr_captures"},{"name":"ocr_recognition_results"},{"name":"processing_results"},)"
            R"({"name":"runtime_metric_facts"},{"name":"runtime_runs"},{"name":"text_sources"}])");
  // An underscore in LIKE matches any character, so it is escaped to be taken literally. The
  // prefix leaves out the indexes SQLite creates by itself for keys, whose names start with
  // `sqlite_`.
  EXPECT_EQ(rows(host, "SELECT count(*) AS n FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx\\_%' ESCAPE '\\'")
                .dump(),
            R"([{"n":28}])");
  // The migration puts this row in itself; nothing has been written by the test.
  EXPECT_EQ(rows(host, "SELECT key, value FROM app_meta").dump(),
            R"([{"key":"history_backfill_status","value":"done"}])");
  // `typeof` is asked for separately because it shows how SQLite stores the time.
  json bookkeeping = rows(host, "SELECT version, description, success, checksum, execution_time, installed_on, "
                                "typeof(installed_on) AS t FROM _schema_migrations");
  ASSERT_EQ(bookkeeping.size(), 1u);
  const json& row = bookkeeping[0];
  EXPECT_EQ(row["version"], 1);
  EXPECT_EQ(row["description"], "desktop_storage_baseline_processing_results_runtime");
  EXPECT_EQ(row["success"], 1);
  EXPECT_EQ(row["checksum"], json::array());
  EXPECT_GE(row["execution_time"].get<int64_t>(), 0);
  EXPECT_EQ(row["t"], "text");
  EXPECT_EQ(row["installed_on"].get<std::string>().size(), 19u);  // YYYY-MM-DD HH:MM:SS
  // The WAL file is there because the database is still open; SQLite normally removes it when the
  // last connection closes.
  EXPECT_TRUE(fs::exists(db_path().string() + "-wal"));
  // The cache index keeps the expression text the web UI checks.
  json index = rows(host, "SELECT sql FROM sqlite_master WHERE name = 'idx_processing_results_cache_unique'");
  // SQLite keeps an index's definition as it was written, so even a change of spacing inside this
  // expression in the migration would break the match.
  EXPECT_NE(index[0]["sql"].get<std::string>().find("COALESCE(capability_instance_ref_key, '')"), std::string::npos);
}

TEST_F(ClientDatabase, ANewFileAndItsWalFilesAreTheUsersAlone) {
  ASSERT_TRUE(load(host).ok());
  // A write makes sure that the WAL and shared-memory files are in use before their modes are
  // checked.
  ASSERT_TRUE(execute(host, "INSERT INTO app_meta (key, value) VALUES ('k', 'v')").ok());
  // Any single bit for the group or for others fails the test, while the owner's bits are left
  // unchecked.
  const auto group_or_others = fs::perms::group_all | fs::perms::others_all;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path file = db_path().string() + suffix;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fs::status(file).permissions() & group_or_others, fs::perms::none) << file;
  }
}

TEST_F(ClientDatabase, ReloadsInOneProcessSkipTheRunnerAndANewProcessFindsItDone) {
  ASSERT_TRUE(load(host).ok());
  ASSERT_TRUE(execute(host, "INSERT INTO text_sources (id, text, normalized_text) VALUES ('s1', 'Hi', 'hi')").ok());
  std::string before = dump_all(host);
  {
    TestHost second;  // a new process
    ASSERT_TRUE(load(second).ok());
    // Equal dumps mean that the second host neither ran the migration again nor touched the stored
    // row.
    EXPECT_EQ(dump_all(second), before);
  }
  // A bookkeeping row that is not successful counts as not migrated, but a
  // loaded handle is not looked at again in this process.
  ASSERT_TRUE(execute(host, "UPDATE _schema_migrations SET success = 0").ok());
  ASSERT_TRUE(load(host).ok());
  // Still 0: the repeated load succeeded without running the migration.
  EXPECT_EQ(rows(host, "SELECT success FROM _schema_migrations").dump(), R"([{"success":0}])");
  // A new host has no loaded handle, so it reads the bookkeeping, finds no successful row and runs
  // the baseline again.
  TestHost third;
  ASSERT_TRUE(load(third).ok());
  EXPECT_EQ(rows(third, "SELECT success FROM _schema_migrations").dump(), R"([{"success":1}])");
  // The baseline replaces its tables, so running it again loses their content: the row `s1` from
  // above is gone.
  EXPECT_EQ(rows(third, "SELECT count(*) AS n FROM text_sources").dump(), R"([{"n":0}])");
}

TEST_F(ClientDatabase, EarlierLayoutsAreReplaced) {
  // `translations` and `sources` are names that the baseline removes, while `keep_me` is unknown
  // to it and must survive with its row.
  run_on_file(db_path(),
              "CREATE TABLE translations (id); INSERT INTO translations VALUES (1);"
              "CREATE TABLE sources (id); CREATE TABLE keep_me (v); INSERT INTO keep_me VALUES ('mine');");
  ASSERT_TRUE(load(host).ok());
  EXPECT_EQ(rows(host, "SELECT name FROM sqlite_master WHERE name IN ('translations', 'sources')").dump(), "[]");
  EXPECT_EQ(rows(host, "SELECT v FROM keep_me").dump(), R"([{"v":"mine"}])");
  // An existing file keeps its journal mode.
  EXPECT_EQ(rows(host, "PRAGMA journal_mode").dump(), R"([{"journal_mode":"delete"}])");
}

TEST_F(ClientDatabase, AFailedBaselineRollsBackAndRegistersNothing) {
  // Index names are unique across a whole SQLite database. This one sits on the unrelated table
  // `notes`, so replacing the baseline's own tables does not remove it, and creating the index of
  // that name fails. The `old` row in `app_meta` shows whether the changes made before that point
  // are undone.
  run_on_file(db_path(),
              "CREATE TABLE notes (added_at INTEGER); INSERT INTO notes VALUES (7);"
              "CREATE INDEX idx_library_added_at ON notes(added_at);"
              "CREATE TABLE app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL); "
              "INSERT INTO app_meta VALUES ('old', 'row');");
  EXPECT_EQ(error_of(load(host)), "error returned from database: (code: 1) index idx_library_added_at already exists");
  auto r = host.call("client_sqlite_select", {{"db", handle()}, {"query", "SELECT 1"}, {"values", json::array()}});
  // A failed load must not leave a usable handle behind.
  EXPECT_EQ(error_of(r), "SQLite database not loaded: " + handle());

  // The file keeps its tables and rows; the bookkeeping table stays, empty.
  sqlite3* db = nullptr;
  // Opened directly, because the host refuses queries on a database it has not loaded.
  ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
  auto count = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
    // -1 stands for a query without a row, so it cannot be mistaken for a count of 0.
    int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    // An unfinalized statement would make the `sqlite3_close` below fail and keep the file open.
    sqlite3_finalize(s);
    return n;
  };
  EXPECT_EQ(count("SELECT count(*) FROM notes"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM app_meta WHERE key = 'old'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM _schema_migrations"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'text_sources'"), 0);
  sqlite3_close(db);

  // The next load repeats every step, and fails the same way.
  EXPECT_EQ(error_of(load(host)), "error returned from database: (code: 1) index idx_library_added_at already exists");
}

TEST_F(ClientDatabase, ForeignKeysAndChecksHold) {
  ASSERT_TRUE(load(host).ok());
  // Parents are inserted before the rows that refer to them, as foreign keys are enforced. `r1`
  // has `s1` as its source and `r2` only as its context, while `u1` points to both `s1` and `r2`,
  // so one delete can show the different rules.
  const char* setup[] = {
      "INSERT INTO text_sources (id, text, normalized_text) VALUES ('s1', 'a', 'a'), ('s2', 'b', 'b')",
      "INSERT INTO processing_results (id, source_id, context_source_id, operation, provider_ref_key, provider_source)"
      " VALUES ('r1', 's1', NULL, 'translate', 'p', 'host'), ('r2', 's2', 's1', 'translate', 'p', 'host')",
      "INSERT INTO runtime_runs (id, correlation_id, source_id, processing_result_id, operation, execution_path, state,"
      " outcome, started_at_ms, ended_at_ms) VALUES ('u1', 'c', 's1', 'r2', 'translate', 'runtime', 'settled', 'success',"
      " 1, 2)",
      "INSERT INTO runtime_metric_facts (id, run_id, key, type, value, source, visibility, recorded_at_ms)"
      " VALUES ('f1', 'u1', 'latency.total', 'latency', 250, 'host', 'summary', 2)",
      "INSERT INTO library_entries (id, text, normalized_text, target_lang, text_unit, mode, added_by, source_id)"
      " VALUES ('l1', 'a', 'a', 'de', 'word', 'translate', 'manual', 's1')",
      "INSERT INTO library_tags (id, name, normalized_name) VALUES ('t1', 'T', 't')",
      "INSERT INTO library_entry_tags VALUES ('l1', 't1')",
      "INSERT INTO ocr_captures (id, image_path) VALUES ('o1', 'x.png')",
      "INSERT INTO ocr_recognition_results (id, capture_id, provider_ref_key, provider_source, lang)"
      " VALUES ('or1', 'o1', 'p', 'host', 'en')",
  };
  for (const char* sql : setup) ASSERT_EQ(error_of(execute(host, sql)), "<ok>") << sql;

  // Deleting `s1` removes `r1`, whose source it was, but only clears the reference in `r2`, in the
  // run and in the library entry.
  ASSERT_TRUE(execute(host, "DELETE FROM text_sources WHERE id = 's1'").ok());
  EXPECT_EQ(rows(host, "SELECT id, context_source_id FROM processing_results").dump(),
            R"([{"context_source_id":null,"id":"r2"}])");
  EXPECT_EQ(rows(host, "SELECT source_id FROM runtime_runs").dump(), R"([{"source_id":null}])");
  EXPECT_EQ(rows(host, "SELECT source_id FROM library_entries").dump(), R"([{"source_id":null}])");
  // The run outlives the result it produced and only loses its reference.
  ASSERT_TRUE(execute(host, "DELETE FROM processing_results WHERE id = 'r2'").ok());
  EXPECT_EQ(rows(host, "SELECT processing_result_id FROM runtime_runs").dump(), R"([{"processing_result_id":null}])");
  // Metric facts belong to their run and are deleted with it.
  ASSERT_TRUE(execute(host, "DELETE FROM runtime_runs").ok());
  EXPECT_EQ(rows(host, "SELECT count(*) AS n FROM runtime_metric_facts").dump(), R"([{"n":0}])");
  // Only the link between entry and tag goes with the tag.
  ASSERT_TRUE(execute(host, "DELETE FROM library_tags").ok());
  EXPECT_EQ(rows(host, "SELECT count(*) AS n FROM library_entry_tags").dump(), R"([{"n":0}])");
  ASSERT_TRUE(execute(host, "DELETE FROM ocr_captures").ok());
  EXPECT_EQ(rows(host, "SELECT count(*) AS n FROM ocr_recognition_results").dump(), R"([{"n":0}])");

  // The first row gives a running run an outcome, the second uses the path `cache` and the third
  // the provider source `elsewhere`. `s2` still exists at this point, so no foreign key gets in
  // the way.
  const std::pair<std::string, std::string> refused[] = {
      {"INSERT INTO runtime_runs (id, correlation_id, operation, execution_path, state, outcome, started_at_ms)"
       " VALUES ('x', 'c', 'o', 'runtime', 'running', 'success', 1)",
       "CHECK constraint failed"},
      {"INSERT INTO runtime_runs (id, correlation_id, operation, execution_path, state, started_at_ms)"
       " VALUES ('x', 'c', 'o', 'cache', 'running', 1)",
       "CHECK constraint failed"},
      {"INSERT INTO processing_results (id, source_id, operation, provider_ref_key, provider_source)"
       " VALUES ('x', 's2', 'o', 'p', 'elsewhere')",
       "CHECK constraint failed"},
  };
  for (const auto& [sql, fragment] : refused) {
    EXPECT_NE(error_of(execute(host, sql)).find(fragment), std::string::npos) << sql;
  }

  // The cache index treats NULL and empty text alike and ignores the provider.
  const char* colliding[][2] = {
      {"('c1', 's2', NULL, 'lookup', 'p1', 'host')", "('c2', 's2', '', 'lookup', 'p1', 'host')"},
      {"('c3', 's2', 'de', 'lookup', 'p1', 'host')", "('c4', 's2', 'de', 'lookup', 'p2', 'host')"},
  };
  for (const auto& pair : colliding) {
    std::string insert =
        "INSERT INTO processing_results (id, source_id, target_lang, operation, provider_ref_key, provider_source) VALUES ";
    ASSERT_TRUE(execute(host, insert + pair[0]).ok());
    // 2067 is SQLite's extended code for a unique violation, 19 + 8 * 256. The message names the
    // index and not columns because the index is built on expressions.
    EXPECT_EQ(error_of(execute(host, insert + pair[1])),
              "error returned from database: (code: 2067) UNIQUE constraint failed: index "
              "'idx_processing_results_cache_unique'");
  }
}

TEST_F(ClientDatabase, DataFolderProblems) {
  {
    // The three variables are unset only inside this block; the second part needs the profile's
    // folder again.
    ScopedEnv no_root("LOCALAPPDATA", std::nullopt);
    ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(error_of(load(host)), "LOCALAPPDATA is not set");
  }
  // Creates the root but not `data`, so that a plain file can take that name and make creating the
  // folder fail.
  fs::create_directories(profile.root());
  { std::ofstream(profile.root() / "data") << "not a folder"; }
  EXPECT_EQ(error_of(load(host)).rfind("create SQLite dir: ", 0), 0u);
}

TEST(ClientMigrations, OneBaselineMigration) {
  const auto& list = database::client_migrations();
  // Stops the test here on an empty list, before `list[0]` is read. A second migration would need
  // this count changed, and the bookkeeping check in the new-file test as well.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].version, 1);
  EXPECT_EQ(list[0].description, "desktop_storage_baseline_processing_results_runtime");
  EXPECT_NE(list[0].sql.find("CREATE TABLE ocr_recognition_results"), std::string_view::npos);
}

}  // namespace
}  // namespace velnor
