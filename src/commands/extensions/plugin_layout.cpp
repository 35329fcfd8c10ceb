/*
 * Turns scopes, ids and temp ids into paths under the extensions root, checking each string before
 * it becomes a path segment. The path functions build on one another, so a failed check or a
 * missing root comes back as an error from whichever was called. Of these paths, only tmp is
 * created here; the others may not exist yet.
 */
#include "commands/extensions/plugin_layout.h"

#include <openssl/rand.h>

#include <array>

#include "paths/storage_layout.h"

namespace velnor::extensions {

Result<std::string> check_origin(std::string_view value, std::string_view label) {
  if (value == "official" || value == "community") return std::string(value);
  return fail("Invalid " + std::string(label) + ": " + std::string(value) + " (expected official or community)");
}

// Requiring a letter or digit first rules out ".", ".." and a leading dash, and "/" is not
// accepted anywhere. "a..b" passes as an ordinary single name. Upper case is refused, not lowered.
Result<std::string> check_local_id(std::string_view value) {
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  bool valid = !value.empty() && lower_or_digit(value[0]);
  for (char c : value) {
    if (!lower_or_digit(c) && c != '.' && c != '-') valid = false;
  }
  if (!valid) return fail("Invalid extension local id: " + std::string(value));
  return std::string(value);
}

// Accepts lower-case hex only, the form new_v4_uuid writes: 32 digits and 4 dashes make 36
// characters.
bool is_v4_uuid(std::string_view value) {
  if (value.size() != 36) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Index 14 holds the version digit and index 19 the variant, whose top two bits are 10, hence 8,
  // 9, a or b.
  char variant = value[19];
  return value[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

std::string new_v4_uuid() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Throws where the other functions here return an error, so callers get no Result to check.
    throw std::runtime_error("random source unavailable");
  }
  // Overwrites the version and variant bits and keeps the rest random: 0xab becomes 0x4b here, and
  // 0xff in byte 8 becomes 0xbf.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, where is_v4_uuid
    // expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  return out;
}

Result<fs::path> extension_scope_dir(std::string_view scope) {
  auto checked = check_origin(scope, "extension scope");
  if (!checked) return fail(checked.error());
  auto root = storage::extensions_root_dir();
  if (!root) return root;
  return *root / "extensions" / *checked;
}

Result<fs::path> extension_dir(std::string_view scope, std::string_view local_id) {
  auto scope_dir = extension_scope_dir(scope);
  if (!scope_dir) return scope_dir;
  auto id = check_local_id(local_id);
  if (!id) return fail(id.error());
  return *scope_dir / *id;
}

Result<fs::path> instances_dir() {
  auto root = storage::extensions_root_dir();
  if (!root) return root;
  return *root / "instances";
}

// All three parts are checked before the root is looked up, and the folder itself is not created.
Result<fs::path> instance_dir(const InstanceAddress& address) {
  auto origin = check_origin(address.origin);
  if (!origin) return fail(origin.error());
  auto id = check_local_id(address.local_id);
  if (!id) return fail(id.error());
  auto suffix = storage::check_path_segment(address.suffix, "extension instance suffix");
  if (!suffix) return fail(suffix.error());
  auto root = instances_dir();
  if (!root) return root;
  return *root / *origin / *id / *suffix;
}

Result<fs::path> temp_dir() {
  auto root = storage::extensions_root_dir();
  if (!root) return root;
  return storage::ensure_dir(*root / "tmp", "extension temp dir");
}

Result<fs::path> install_temp_dir(std::string_view temp_id) {
  // Refused before temp_dir runs, so a malformed id does not even create tmp.
  if (!is_v4_uuid(temp_id)) return fail("Invalid install temp id: " + std::string(temp_id));
  auto tmp = temp_dir();
  if (!tmp) return tmp;
  return *tmp / std::string(temp_id);
}

}  // namespace velnor::extensions
