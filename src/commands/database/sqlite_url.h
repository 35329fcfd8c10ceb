// Connection options parsed from a database handle ("sqlite:PATH?QUERY").
// The path policy and the connection opener share this one parser, so the
// path that passes the policy is the file that is opened.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace velnor::database {

// Name of this SQL access layer, as parse failures report it.
inline constexpr std::string_view kSqlAccessLayerName = "velnor-sqlite";
// The name the layer gives the in-memory database of a ":memory:" handle.
inline constexpr std::string_view kInMemoryNamePrefix = "file:velnor-in-memory-";

struct SqliteConnectOptions {
  std::string filename;  // percent-decoded database part, or the in-memory name
  bool in_memory = false;
  bool read_only = false;          // mode=ro / mode=readonly
  bool create_if_missing = false;  // mode=rwc
  bool shared_cache = false;       // cache=shared
};

// Parses a handle; the error is the parser's own message.
Result<SqliteConnectOptions> parse_sqlite_url(std::string_view handle);

}  // namespace velnor::database
