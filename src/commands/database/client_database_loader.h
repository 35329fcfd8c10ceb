// Opening a database for the web UI: the path policy, creation of a missing
// file in write-ahead-log mode, the pool, the client schema migration and the
// registration under the handle.
#pragma once

#include <string>

#include "commands/database/client_sqlite_state.h"
#include "commands/database/sqlite_path_policy.h"
#include "support/result.h"

namespace velnor::database {

// Loads and registers the database a handle names; a registered handle
// answers at once. Every failure leaves the registry as it was.
Outcome<> load_client_database(ClientSqliteState& state, const std::string& handle, SqliteOwnerKind kind);

// Ensures the data folder and loads velnor.db in it; answers its handle.
Result<std::string> load_client_db(ClientSqliteState& state);

}  // namespace velnor::database
