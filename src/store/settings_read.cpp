/*
 * Decides which value of a store key counts as stored. read_store_key() returns a plain member as
 * it is, but checks an envelope against the file's revision and against a commit record with the
 * same mutation id, looked up first under its encoded name and then as the last mutation.
 * load_store_file() supplies the parsed file; that may be something other than an object, in which
 * case read_store_key() finds no key.
 */
#include "store/settings_read.h"

#include <fstream>
#include <sstream>

#include "paths/storage_layout.h"
#include "support/json_limits.h"

namespace velnor::settings {


namespace {

bool is_string_array(const json& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    if (!e.is_string()) return false;
  }
  return true;
}

bool is_envelope(const json& v) {
  if (!v.is_object()) return false;
  auto marker = v.find("__velnorStoreEnvelope");
  auto revision = v.find("revision");
  auto id = v.find("mutationId");
  auto keys = v.find("mutationKeys");
  return marker != v.end() && marker->is_number() && *marker == 1 && revision != v.end() &&
         revision->is_number() && id != v.end() && id->is_string() && keys != v.end() && is_string_array(*keys);
}

bool is_commit_for(const json& v, const std::string& mutation_id) {
  if (!v.is_object()) return false;
  auto marker = v.find("__velnorStoreMutation");
  auto keys = v.find("keys");
  auto id = v.find("mutationId");
  auto revision = v.find("revision");
  return marker != v.end() && marker->is_number() && *marker == 1 && keys != v.end() && is_string_array(*keys) &&
         id != v.end() && id->is_string() && *id == mutation_id && revision != v.end() && revision->is_number();
}

// A file without a numeric __revision counts as revision 0, which hides envelopes with a higher
// one.
double file_revision(const json& file) {
  auto it = file.find("__revision");
  return it != file.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

// Works on bytes, so a UTF-8 character outside ASCII becomes several escapes: "a é" gives
// a%20%C3%A9. The unsigned type keeps the shift below within the hex table.
std::string uri_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<json> read_store_key(const json& file, std::string_view key) {
  if (!file.is_object()) return std::nullopt;
  auto it = file.find(key);
  if (it == file.end() || it->is_null()) return std::nullopt;
  const json& stored = *it;
  if (!is_envelope(stored)) return stored;
  double revision = stored["revision"].get<double>();
  // With the file at revision 6, an envelope of revision 7 is not visible yet; at 7 or later it
  // is, given a commit of revision 7.
  if (revision > file_revision(file)) return std::nullopt;
  const std::string id = stored["mutationId"].get<std::string>();
  const json* commit = nullptr;
  auto named = file.find("__mutationCommit:" + uri_encode_component(id));
  if (named != file.end() && is_commit_for(*named, id)) {
    commit = &*named;
  } else {
    // The last mutation serves when the named record is missing or malformed; it still has to
    // carry the same id.
    auto last = file.find("__lastMutation");
    if (last != file.end() && is_commit_for(*last, id)) commit = &*last;
  }
  if (commit == nullptr || (*commit)["revision"].get<double>() != revision) return std::nullopt;
  auto deleted = stored.find("deleted");
  if (deleted != stored.end() && deleted->is_boolean() && deleted->get<bool>()) return std::nullopt;
  auto value = stored.find("value");
  if (value == stored.end()) return std::nullopt;
  return *value;
}

Result<std::optional<json>> load_store_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // exists() also answers false on an error; only a false without one means a missing file.
    if (ec) return fail(storage::os_error_text(ec));
    return std::optional<json>();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(storage::os_error_text(errno));
  std::stringstream buffer;
  buffer << in.rdbuf();
  json parsed = parse_outside_json_or_discarded(buffer.str());
  if (parsed.is_discarded()) return fail("invalid JSON in " + path.string());
  return std::optional<json>(std::move(parsed));
}

}  // namespace velnor::settings
