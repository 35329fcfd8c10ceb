/*
 * Turns a database handle into an open, registered pool. The steps run in a fixed order: path
 * check, parent folder, URL parsing, file creation, pool opening, then migrations for the client's
 * own database. Registration comes last, so other commands can find only a pool that has passed
 * them. load_client_db builds the client handle first and then takes the same path.
 */
#include "commands/database/client_database_loader.h"

#include <sys/stat.h>

#include "commands/database/client_migrations.h"
#include "commands/database/connection_pool.h"
#include "commands/database/sqlite_url.h"
#include "paths/storage_layout.h"

namespace velnor::database {
namespace {

// Creates the file of a writable handle when it does not exist yet.
Outcome<> create_if_missing(const std::string& handle, const SqliteConnectOptions& options) {
  // A read-only or in-memory handle gets no file here; a missing read-only file is left for the
  // later open to deal with.
  if (sqlite_url_is_read_only(handle) || options.in_memory) return ok_status();
  struct stat info{};
  if (::stat(options.filename.c_str(), &info) == 0) return ok_status();
  return SqliteConnection::create_database_file(options);
}

}  // namespace

Outcome<> load_client_database(ClientSqliteState& state, const std::string& handle, SqliteOwnerKind kind) {
  if (state.is_registered(handle)) return ok_status();
  auto valid = validate_sqlite_path(handle, kind);
  if (!valid) return valid;
  auto parent = ensure_sqlite_parent_dir(handle);
  if (!parent) return parent;
  auto options = parse_sqlite_url(handle);
  if (!options) return fail(options.error());
  auto created = create_if_missing(handle, *options);
  if (!created) return created;
  // This moves the options away, so the file creation that reads them has to come first. Until
  // registration only this local holds the pool, so a failed migration drops it.
  auto pool = ConnectionPool::open(std::move(*options));
  if (!pool) return fail(pool.error());
  if (kind == SqliteOwnerKind::Client) {
    auto migrated = run_client_migrations(**pool);
    if (!migrated) return migrated;
  }
  // Overlapping loads of one handle: the later pool wins, the earlier closes.
  if (PoolRef replaced = state.register_open_pool(handle, *pool)) replaced->close();
  return ok_status();
}

Result<std::string> load_client_db(ClientSqliteState& state) {
  auto data = storage::client_data_dir();
  if (!data) return fail(data.error());
  auto ensured = storage::ensure_dir(*data, "SQLite dir");
  if (!ensured) return fail(ensured.error());
  auto handle = storage::client_db_url();
  if (!handle) return fail(handle.error());
  auto loaded = load_client_database(state, *handle, SqliteOwnerKind::Client);
  if (!loaded) return fail(loaded.error());
  return *handle;
}

}  // namespace velnor::database
