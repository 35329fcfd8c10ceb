/*
 * Moves single values between JSON and SQLite statements, one function for each direction. The
 * trip is not symmetric: a boolean comes back as an integer, and an array or object comes back as
 * the text it was stored as.
 */
#include "commands/database/sqlite_values.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "support/text.h"

namespace velnor::database {

// Dumping and parsing again rebuilds the value in the sorted type, whatever order `json` itself
// keeps. {"b":1,"a":2} gives {"a":2,"b":1}, so equal objects bind as equal text.
std::string canonical_json_text(const json& value) {
  // nlohmann::json keeps object members in a std::map: ordered by name.
  return nlohmann::json::parse(value.dump()).dump();
}

int bind_json_value(sqlite3_stmt* statement, int index, const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return sqlite3_bind_null(statement, index);
    case json::value_t::boolean:
      return sqlite3_bind_int64(statement, index, value.get<bool>() ? 1 : 0);
    case json::value_t::number_integer:
      return sqlite3_bind_int64(statement, index, value.get<int64_t>());
    case json::value_t::number_unsigned: {
      uint64_t n = value.get<uint64_t>();
      // 9223372036854775807 still fits and stays exact; 9223372036854775808 would turn negative in
      // the cast, so it is bound as a double and may lose low digits.
      if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return sqlite3_bind_int64(statement, index, static_cast<int64_t>(n));
      }
      return sqlite3_bind_double(statement, index, static_cast<double>(n));
    }
    case json::value_t::number_float:
      return sqlite3_bind_double(statement, index, value.get<double>());
    case json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return sqlite3_bind_text64(statement, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default: {
      std::string text = canonical_json_text(value);
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, which is needed here because
      // `text` is destroyed on return.
      return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

json sqlite_cell_to_json(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return json(static_cast<int64_t>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(statement, column);
      // JSON has no way to write infinity or NaN.
      return std::isfinite(d) ? json(d) : json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // The text is fetched before its length, so the byte count is that of the UTF-8 form. Using
      // the count keeps zero bytes inside the text.
      std::string_view s(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
      if (text::sanitize_utf8(s) != s) return json(nullptr);
      return json(std::string(s));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      int size = sqlite3_column_bytes(statement, column);
      json out = json::array();
      // The unsigned bytes give 0 to 255, so a blob of 01 FF becomes [1,255]. An empty blob skips
      // the loop and gives [].
      for (int i = 0; i < size; ++i) out.push_back(static_cast<int>(bytes[i]));
      return out;
    }
    default:
      return json(nullptr);
  }
}

}  // namespace velnor::database
