/*
 * Decides whether a database handle may be opened and prepares the folder its file needs.
 * validate_sqlite_path lets the shared URL parser decode the handle, turns away memory, relative
 * and parent-segment paths, then passes the split path to the check for the owner kind.
 * ensure_sqlite_parent_dir is a separate step: it reads the handle the same way but applies none
 * of the owner rules, so its success says nothing about whether the path is allowed.
 */
#include "commands/database/sqlite_path_policy.h"

#include <filesystem>
#include <system_error>

#include "commands/database/sqlite_url.h"
#include "paths/storage_layout.h"
#include "support/text.h"

namespace velnor::database {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return text::sanitize_utf8(path.string()); }

// Whole segments are compared, so "/a/..b/x.db" passes while "/a/../x.db" does not.
bool has_parent_segment(const PathItems& items) {
  for (const auto& segment : items.segments) {
    if (segment == "..") return true;
  }
  return false;
}

Outcome<> check_client_path(const std::string& path, const PathItems& items) {
  auto data = storage::client_data_dir();
  if (!data) return fail(data.error());
  // Both sides go through split_path_items, so "/data//./velnor.db" still equals
  // "/data/velnor.db".
  PathItems expected = split_path_items(path_text(*data / "velnor.db"));
  if (!(items == expected)) return fail("client SQLite database must be owned by client_paths: " + path);
  return ok_status();
}

Outcome<> check_extension_path(const std::string& path, const PathItems& items) {
  auto plugins = storage::client_plugins_dir();
  if (!plugins) return fail(plugins.error());
  std::error_code ec;
  fs::create_directories(*plugins, ec);
  // An error code alone is not fatal; the call fails only when no directory is there afterwards.
  if (ec && !fs::is_directory(*plugins)) {
    return fail("create plugins dir " + path_text(*plugins) + ": " + storage::os_error_text(ec));
  }
  if (!path_lies_under(items, split_path_items(path_text(*plugins)))) {
    return fail("extension SQLite database must be under plugins dir: " + path);
  }
  return ok_status();
}

}  // namespace

PathItems split_path_items(std::string_view path) {
  PathItems items;
  items.root = !path.empty() && path.front() == '/';
  size_t start = 0;
  // The bound is inclusive so that the last segment is handled too: with no further slash, end
  // becomes the size and start moves past it. "/a//./b/" gives root with the segments a and b, and
  // an empty path gives neither.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") items.segments.emplace_back(segment);
    start = end + 1;
  }
  return items;
}

bool path_lies_under(const PathItems& path, const PathItems& base) {
  if (path.root != base.root || base.segments.size() > path.segments.size()) return false;
  // Going segment by segment keeps "/x/plugins-old/a.db" from counting as under "/x/plugins",
  // which a plain text prefix would allow.
  for (size_t i = 0; i < base.segments.size(); ++i) {
    if (path.segments[i] != base.segments[i]) return false;
  }
  return true;
}

Result<SqliteFileTarget> is_memory_sqlite_url(std::string_view handle) {
  auto options = parse_sqlite_url(handle);
  if (!options) {
    return fail("parse SQLite URL with " + std::string(kSqlAccessLayerName) + ": " + options.error());
  }
  const std::string& name = options->filename;
  // The parser flags just a literal ":memory:", before decoding. Comparing the decoded name as
  // items also catches "%3Amemory%3A" and "./:memory:", and the prefix catches a handle that
  // spells out a generated in-memory name.
  bool memory = options->in_memory || split_path_items(name) == split_path_items(":memory:") ||
                text::starts_with(name, kInMemoryNamePrefix);
  if (memory) return SqliteFileTarget{true, {}};
  return SqliteFileTarget{false, name};
}

Outcome<> validate_sqlite_path(std::string_view handle, SqliteOwnerKind kind) {
  auto target = is_memory_sqlite_url(handle);
  if (!target) return fail(target.error());
  if (target->memory) return fail("SQLite memory databases are not allowed through client path owner IPC");
  const std::string& path = target->path;
  PathItems items = split_path_items(path);
  if (!items.root) return fail("SQLite path must be absolute for client path owner IPC: " + path);
  if (has_parent_segment(items)) return fail("SQLite path must not contain parent directory segments: " + path);
  return kind == SqliteOwnerKind::Client ? check_client_path(path, items) : check_extension_path(path, items);
}

bool sqlite_url_is_read_only(std::string_view handle) {
  size_t question = handle.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = handle.substr(question + 1);
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (piece == "mode=ro" || piece == "mode=readonly") return true;
    start = end + 1;
  }
  return false;
}

Outcome<> ensure_sqlite_parent_dir(std::string_view handle) {
  // This returns before parsing, so other errors in a read-only handle are not reported here.
  if (sqlite_url_is_read_only(handle)) return ok_status();
  auto target = is_memory_sqlite_url(handle);
  if (!target) return fail(target.error());
  if (target->memory) return ok_status();
  fs::path parent = fs::path(target->path).parent_path();
  // A bare name such as "notes.db" has no parent part, so there is nothing to create.
  if (parent.empty()) return ok_status();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec && !fs::is_directory(parent)) {
    return fail("create SQLite parent dir " + path_text(parent) + ": " + storage::os_error_text(ec));
  }
  return ok_status();
}

}  // namespace velnor::database
