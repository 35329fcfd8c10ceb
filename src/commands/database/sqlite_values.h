// JSON values in and out of SQLite: parameters are bound by their JSON type,
// result cells are converted by the storage class of each value.
#pragma once

#include <sqlite3.h>

#include "support/json.h"

namespace velnor::database {

// null → NULL, booleans → 1/0, integers within i64 → INTEGER, other numbers →
// REAL, strings → TEXT, arrays and objects → TEXT of their compact JSON with
// object members ordered by name. Answers SQLite's result code.
int bind_json_value(sqlite3_stmt* statement, int index, const json& value);

// NULL → null, INTEGER → integer, REAL → number (infinite → null),
// TEXT → string (invalid UTF-8 → null), BLOB → array of byte values.
json sqlite_cell_to_json(sqlite3_stmt* statement, int column);

// Compact JSON with object members ordered by name, byte by byte.
std::string canonical_json_text(const json& value);

}  // namespace velnor::database
