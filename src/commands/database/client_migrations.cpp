/*
 * Brings the client database to the current schema by running each migration that has no
 * successful row in `_schema_migrations`. run_client_migrations creates that table, then walks the
 * list in order, asks is_applied and calls apply for the rest. It stops at the first failure, so a
 * later migration does not run on a schema that an earlier one failed to build.
 */
#include "commands/database/client_migrations.h"

#include <chrono>

#include "client_baseline_sql.h"
#include "commands/database/connection_pool.h"

namespace velnor::database {
namespace {

constexpr std::string_view kCreateBookkeeping =
    "CREATE TABLE IF NOT EXISTS _schema_migrations (\n"
    "    version BIGINT PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    success BOOLEAN NOT NULL,\n"
    "    checksum BLOB NOT NULL,\n"
    "    execution_time BIGINT NOT NULL\n"
    ")";

constexpr std::string_view kSelectSuccess = "SELECT success FROM _schema_migrations WHERE version = ?1";

// REPLACE lets a version be recorded again when its earlier row did not count as applied; a plain
// INSERT would fail on the primary key.
constexpr std::string_view kRecordApplied =
    "INSERT OR REPLACE INTO _schema_migrations (version, description, success, checksum, execution_time) "
    "VALUES (?1, ?2, ?3, X'', ?4)";

// Only a row whose `success` reads as a true boolean counts as applied.
Result<bool> is_applied(ConnectionPool& pool, int64_t version) {
  auto rows = pool.select(kSelectSuccess, json::array({version}));
  if (!rows) return fail(rows.error());
  if (rows->empty()) return false;
  // A null, text or zero value counts as not applied, so the migration runs again.
  const json& success = rows->front()["success"];
  return success.is_number_integer() && success.get<int64_t>() != 0;
}

Outcome<> apply(ConnectionPool& pool, const ClientMigration& migration) {
  auto start = std::chrono::steady_clock::now();
  // One lease covers the whole transaction, and each statement goes through it. Calling
  // pool.execute here would wait for the connection this function already holds, until the acquire
  // time-out.
  auto lease = pool.acquire();
  if (!lease) return fail(lease.error());
  SqliteConnection& connection = **lease;
  auto begun = connection.run_script("BEGIN");
  if (!begun) return begun;
  auto applied = connection.run_script(migration.sql);
  if (applied) {
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    // Written inside the same transaction as the schema change, so that both are kept or both are
    // undone.
    auto recorded = connection.run(kRecordApplied,
                                   json::array({migration.version, std::string(migration.description), true, micros}));
    if (!recorded) applied = fail(recorded.error());
  }
  if (!applied) {
    (void)connection.run_script("ROLLBACK");
    return applied;
  }
  return connection.run_script("COMMIT");
}

}  // namespace

const std::vector<ClientMigration>& client_migrations() {
  static const std::vector<ClientMigration> migrations = {
      {1, "desktop_storage_baseline_processing_results_runtime", kClientBaselineSql},
  };
  return migrations;
}

Outcome<> run_client_migrations(ConnectionPool& pool) {
  auto created = pool.execute(kCreateBookkeeping, json::array());
  if (!created) return fail(created.error());
  for (const auto& migration : client_migrations()) {
    auto applied = is_applied(pool, migration.version);
    if (!applied) return fail(applied.error());
    if (*applied) continue;
    auto outcome = apply(pool, migration);
    if (!outcome) return outcome;
  }
  return ok_status();
}

}  // namespace velnor::database
