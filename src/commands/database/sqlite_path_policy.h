// Which files the web UI may open as SQLite databases: exactly the client
// database velnor.db in the data folder, or files below the plugins folder
// for extensions. Memory databases, relative paths and ".." segments are
// refused for both. Paths are compared lexically, item by item.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace velnor::database {

enum class SqliteOwnerKind { Client, Extension };

// A path as its items: whether it starts at the root, then its segments
// ("/" separates; empty and "." segments are dropped).
struct PathItems {
  bool root = false;
  std::vector<std::string> segments;
  bool operator==(const PathItems&) const = default;
};

PathItems split_path_items(std::string_view path);
// True when `base`'s items are a leading part of `path`'s (whole segments).
bool path_lies_under(const PathItems& path, const PathItems& base);

struct SqliteFileTarget {
  bool memory = false;
  std::string path;  // the decoded file path when not a memory database
};

// The file a handle names, or that it is a memory database; parse errors read
// "parse SQLite URL with {layer}: {message}".
Result<SqliteFileTarget> is_memory_sqlite_url(std::string_view handle);

Outcome<> validate_sqlite_path(std::string_view handle, SqliteOwnerKind kind);
// Creates the database file's parent folder unless the handle is read-only.
Outcome<> ensure_sqlite_parent_dir(std::string_view handle);
// True when a query piece is exactly "mode=ro" or "mode=readonly".
bool sqlite_url_is_read_only(std::string_view handle);

}  // namespace velnor::database
