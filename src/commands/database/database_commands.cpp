// The client database commands: loading databases into the registry, running
// the web UI's SQL with JSON values, closing, and the pre-release reset.
#include "commands/command_handlers.h"
#include "commands/database/client_database_loader.h"
#include "commands/database/client_sqlite_state.h"
#include "commands/database/connection_pool.h"
#include "commands/database/pre_ga_cutoff.h"

namespace velnor::commands {
namespace {

using database::ClientSqliteState;

json execute_result(const database::ExecuteSummary& summary) {
  json out = json::object();
  out["rowsAffected"] = summary.rows_affected;
  out["lastInsertId"] = summary.last_insert_id;
  return out;
}

// Loads as an Extension database, so the client migrations do not run. The reply repeats the
// handle, which is the exact key that execute, select and close look up.
CommandResult sqlite_load(CommandCall& call) {
  std::string handle = call.get<std::string>("db");
  auto loaded = database::load_client_database(call.app.state<ClientSqliteState>(), handle,
                                               database::SqliteOwnerKind::Extension);
  if (!loaded) return error(loaded.error());
  return json(handle);
}

CommandResult sqlite_load_client_db(CommandCall& call) {
  auto handle = database::load_client_db(call.app.state<ClientSqliteState>());
  if (!handle) return error(handle.error());
  return json(*handle);
}

// The PoolRef keeps the pool alive even if a close removes it from the registry meanwhile. The
// statement then fails with the closed-pool error, or finishes first if it already holds the
// connection.
CommandResult sqlite_execute(CommandCall& call) {
  auto pool = call.app.state<ClientSqliteState>().find_open_pool(call.get<std::string>("db"));
  if (!pool) return error(pool.error());
  // `args` leaves out null keys and at() throws on a missing one, so the command's row has to
  // require `values`.
  auto summary = (*pool)->execute(call.get<std::string>("query"), call.args.at("values"));
  if (!summary) return error(summary.error());
  return execute_result(*summary);
}

CommandResult sqlite_select(CommandCall& call) {
  auto pool = call.app.state<ClientSqliteState>().find_open_pool(call.get<std::string>("db"));
  if (!pool) return error(pool.error());
  auto rows = (*pool)->select(call.get<std::string>("query"), call.args.at("values"));
  if (!rows) return error(rows.error());
  // Starts as an array so that a query without rows answers [] and not null.
  json out = json::array();
  for (auto& row : *rows) out.push_back(std::move(row));
  return out;
}

CommandResult sqlite_close(CommandCall& call) {
  auto& state = call.app.state<ClientSqliteState>();
  std::vector<database::PoolRef> removed;
  // An absent or null `db` closes every registered pool. A handle that is not registered removes
  // nothing and still answers true.
  if (auto handle = call.opt<std::string>("db")) {
    if (auto pool = state.remove_open_pool(*handle)) removed.push_back(std::move(pool));
  } else {
    removed = state.take_all_open_pools();
  }
  // The pools are already out of the registry, so new calls on these handles fail as not loaded
  // while close waits for a running statement.
  for (auto& pool : removed) pool->close();
  return json(true);
}

CommandResult cutoff_debug_info(CommandCall&) {
  auto info = database::get_pre_ga_sqlite_cutoff_debug_info();
  if (!info) return error(info.error());
  return database::to_json(*info);
}

CommandResult cutoff_prepare(CommandCall& call) {
  auto result = database::prepare_pre_ga_sqlite_cutoff(call.app.state<ClientSqliteState>());
  if (!result) return error(result.error());
  return database::to_json(*result);
}

}  // namespace

// Handlers are matched to rows of the command table by name, so each text here must equal its
// row's name exactly.
void register_database_commands(HandlerTable& table) {
  table.bind("client_sqlite_load", sqlite_load);
  table.bind("client_sqlite_load_client_db", sqlite_load_client_db);
  table.bind("client_sqlite_execute", sqlite_execute);
  table.bind("client_sqlite_select", sqlite_select);
  table.bind("client_sqlite_close", sqlite_close);
  table.bind("get_pre_ga_sqlite_cutoff_debug_info", cutoff_debug_info);
  table.bind("prepare_pre_ga_sqlite_cutoff", cutoff_prepare);
}

}  // namespace velnor::commands
