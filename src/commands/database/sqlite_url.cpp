/*
 * Turns a handle into connection options in two halves split at the first "?". The database half
 * becomes a decoded file name or a generated in-memory name, and the query half is then applied
 * pair by pair on top, so a query can override what the first half set. Unknown keys or values
 * stop the parse with an error instead of being ignored.
 */
#include "commands/database/sqlite_url.h"

#include <atomic>

#include "support/text.h"

namespace velnor::database {
namespace {

bool is_valid_utf8(std::string_view s) { return text::sanitize_utf8(s) == s; }

// Query values are form-encoded: "+" is a space, then percent escapes.
std::string form_decode(std::string_view text) {
  // Plus signs go first: decoding escapes before them would turn "%2B" into "+" and then into a
  // space. "a%2Bb+c" gives "a+b c".
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return text::percent_decode(spaced);
}

Outcome<> apply_query_pair(SqliteConnectOptions& options, const std::string& key, const std::string& value) {
  if (key == "mode") {
    if (value == "ro" || value == "readonly") {
      options.read_only = true;
    } else if (value == "rw" || value == "readwrite") {
      options.read_only = false;
    } else if (value == "rwc") {
      options.read_only = false;
      options.create_if_missing = true;
    } else {
      return fail("unknown value `" + value + "` for `mode`");
    }
    return ok_status();
  }
  if (key == "cache") {
    if (value == "private") {
      options.shared_cache = false;
    } else if (value == "shared") {
      options.shared_cache = true;
    } else {
      return fail("unknown value `" + value + "` for `cache`");
    }
    return ok_status();
  }
  return fail("unknown query parameter `" + key + "` while parsing connection URL");
}

Outcome<> apply_query(SqliteConnectOptions& options, std::string_view query) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      // Without "=", substr(0, npos) is the whole piece and the value is empty, so a bare "mode"
      // fails as an unknown value.
      std::string key = form_decode(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? "" : form_decode(piece.substr(eq + 1));
      auto applied = apply_query_pair(options, key, value);
      if (!applied) return applied;
    }
    start = end + 1;
  }
  return ok_status();
}

}  // namespace

Result<SqliteConnectOptions> parse_sqlite_url(std::string_view handle) {
  std::string_view rest = handle;
  if (text::starts_with(rest, "sqlite://")) {
    rest.remove_prefix(9);
  } else if (text::starts_with(rest, "sqlite:")) {
    rest.remove_prefix(7);
  }
  size_t question = rest.find('?');
  std::string_view database = rest.substr(0, question);
  SqliteConnectOptions options;
  if (database == ":memory:") {
    static std::atomic<unsigned> sequence{0};
    options.in_memory = true;
    options.shared_cache = true;
    // The counter gives each parsed memory handle a name of its own within the process, starting
    // with the suffix 0.
    options.filename = std::string(kInMemoryNamePrefix) + std::to_string(sequence++);
  } else {
    // Decoding follows the split, so "%3F" becomes a question mark inside the file name and does
    // not start the query.
    options.filename = text::percent_decode(database);
    if (!is_valid_utf8(options.filename)) return fail("database path is not valid UTF-8 after percent-decoding");
  }
  if (question != std::string_view::npos) {
    auto applied = apply_query(options, rest.substr(question + 1));
    if (!applied) return fail(applied.error());
  }
  return options;
}

}  // namespace velnor::database
