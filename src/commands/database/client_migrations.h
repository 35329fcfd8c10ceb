// The schema migrations of the client database, kept in `_schema_migrations`.
// Version 1, the baseline, resets every earlier layout to the current schema.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace velnor::database {

class ConnectionPool;

struct ClientMigration {
  int64_t version;
  std::string_view description;
  std::string_view sql;
};

const std::vector<ClientMigration>& client_migrations();

// Applies every migration that has no successful bookkeeping row, each in its
// own transaction on the pool's connection.
Outcome<> run_client_migrations(ConnectionPool& pool);

}  // namespace velnor::database
