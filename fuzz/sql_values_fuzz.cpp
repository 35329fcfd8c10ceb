// Statements and JSON values from the web UI's database calls: "$N", "?N" and
// "?" parameters take their JSON values, and result cells come back as JSON.
// The first line is the values (a JSON array) and is also read as a database
// handle; the rest is the SQL, run on a fresh in-memory database. Every answer
// is well-formed JSON, and canonical JSON text reads back to the same value.
#include <sqlite3.h>

#include "commands/database/sqlite_connection.h"
#include "commands/database/sqlite_url.h"
#include "commands/database/sqlite_values.h"
#include "fuzz_support.h"
#include "support/json_limits.h"

using namespace velnor;

namespace {

// Work allowed per input, in SQLite's progress-handler ticks of 1000 steps.
constexpr int kMaxTicks = 100;
int g_ticks = 0;

int count_tick(void*) { return ++g_ticks > kMaxTicks; }

// Every connection of the process: no attached databases (so neither ATTACH
// nor VACUUM INTO writes a file), short texts, and a bound on the work.
int confine_connection(sqlite3* db, const char**, const void*) {
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
  sqlite3_progress_handler(db, 1000, count_tick, nullptr);
  return SQLITE_OK;
}

void check_json_text(const json& value) {
  auto again = parse_outside_json(value.dump(-1, ' ', false, json::error_handler_t::replace));
  fuzz::check(again.ok(), "an answer is well-formed JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool confined = sqlite3_auto_extension(reinterpret_cast<void (*)()>(confine_connection)) == SQLITE_OK;
  fuzz::check(confined, "connections are confined");
  auto parts = fuzz::split(fuzz::as_text(data, size), '\n', 2);
  database::parse_sqlite_url(parts[0]);

  json values = parse_outside_json_or_discarded(parts[0]);
  if (!values.is_array()) values = json::array();
  auto canonical = parse_outside_json(database::canonical_json_text(values));
  fuzz::check(canonical.ok(), "canonical JSON text is JSON");
  fuzz::check(nlohmann::json::parse(canonical->dump()) == nlohmann::json::parse(values.dump()),
              "canonical JSON text reads back to the same value");

  database::SqliteConnectOptions memory;
  memory.in_memory = true;
  auto connection = database::SqliteConnection::open(memory);
  fuzz::check(connection.ok(), "an in-memory database opens");
  g_ticks = 0;
  std::vector<json> rows;
  auto ran = (*connection)->run(parts[1], values, &rows);
  if (!ran) fuzz::check(!ran.error().empty(), "a failed statement says why");
  for (const auto& row : rows) check_json_text(row);
  return 0;
}
