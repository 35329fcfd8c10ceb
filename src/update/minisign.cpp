/*
 * Checks that a block of bytes was signed with a given minisign key. verify_minisign parses the
 * key, then the signature, both of which may arrive wrapped in a second layer of Base64, and
 * compares their key ids. It then verifies the signature over the data and last the global one,
 * which ties the trusted comment to it. The first step that fails ends the check with its own
 * message.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace velnor::update {
namespace {

constexpr size_t kKeyIdBytes = 8;

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// sig covers the data or, when prehashed, its digest; global covers the bytes of sig followed by
// trusted_comment.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> id{};
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global{};
};

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string t = trim(text);
  // Decoding never yields more bytes than there are characters, so the text's own size is room
  // enough.
  std::string out(t.size(), '\0');
  size_t len = 0;
  // Line ends inside the text are skipped. With a null end pointer libsodium itself refuses text
  // that it could not read to the end.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), t.data(), t.size(), "\r\n", &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trim(text.substr(start, end - start));
    // Blank lines are dropped, so the parsers can address the remaining lines by fixed index.
    if (!line.empty()) out.push_back(line);
    start = end + 1;
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

Result<PublicKey> parse_public_key(std::string_view pubkey_b64) {
  // A bare key line is Base64 too, so this succeeds for both accepted forms; the comment prefix in
  // the decoded bytes tells them apart. Without it, key_line stays the input itself.
  auto outer = base64_decode(pubkey_b64);
  if (!outer) return fail("invalid updater public key: not Base64");
  std::string key_line = std::string(pubkey_b64);
  if (starts_with(*outer, "untrusted comment:")) {
    auto ls = lines(*outer);
    if (ls.size() < 2) return fail("invalid updater public key: the key line is missing");
    key_line = ls[1];
  }
  auto raw = base64_decode(key_line);
  // Exactly 2 + 8 + 32 = 42 bytes. The copies below check no bounds and rely on this.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || !starts_with(*raw, "Ed")) {
    return fail("invalid updater public key: not a minisign Ed25519 key");
  }
  PublicKey k;
  std::copy_n(raw->begin() + 2, kKeyIdBytes, k.id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, k.key.size(), k.key.begin());
  return k;
}

Result<Signature> parse_signature(std::string_view signature_b64) {
  auto text = base64_decode(signature_b64);
  if (!text) return fail("invalid update signature: not Base64");
  auto ls = lines(*text);
  if (ls.size() < 4 || !starts_with(ls[0], "untrusted comment:") || !starts_with(ls[2], "trusted comment:")) {
    return fail("invalid update signature: not a minisign signature");
  }
  auto raw = base64_decode(ls[1]);
  auto global = base64_decode(ls[3]);
  // 2 + 8 + 64 = 74 bytes for the signature line and 64 for the global signature, again needed by
  // the copies below.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
    return fail("invalid update signature: not a minisign signature");
  }
  Signature s;
  std::string alg = raw->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return fail("invalid update signature: unsupported algorithm " + alg);
  // The two algorithms differ only in the case of the second letter.
  s.prehashed = alg == "ED";
  std::copy_n(raw->begin() + 2, kKeyIdBytes, s.id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, s.sig.size(), s.sig.begin());
  s.trusted_comment = ls[2].substr(std::string_view("trusted comment:").size());
  // Only the one space after the colon is a separator; it is not part of the signed comment.
  if (!s.trusted_comment.empty() && s.trusted_comment[0] == ' ') s.trusted_comment.erase(0, 1);
  std::copy(global->begin(), global->end(), s.global.begin());
  return s;
}

bool ed25519_verify(const std::array<unsigned char, crypto_sign_BYTES>& sig, const unsigned char* msg, size_t len,
                    const std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>& key) {
  return crypto_sign_verify_detached(sig.data(), msg, len, key.data()) == 0;
}

}  // namespace

Outcome<> verify_minisign(std::string_view data, std::string_view signature_b64, std::string_view pubkey_b64) {
  // Answers 1 when the library is already initialised, so only a negative value is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  auto key = parse_public_key(pubkey_b64);
  if (!key) return fail(key.error());
  auto sig = parse_signature(signature_b64);
  if (!sig) return fail(sig.error());
  // The id is a mere label that allows a clearer message; the proof is the verification below.
  if (sig->id != key->id) return fail("the update signature was made with another key than the updater public key");
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* msg = reinterpret_cast<const unsigned char*>(data.data());
  size_t len = data.size();
  // A prehashed signature covers the 64-byte digest, so msg and len are redirected to it. digest
  // is declared outside this block because msg still points into it afterwards.
  if (sig->prehashed) {
    crypto_generichash(digest.data(), digest.size(), msg, len, nullptr, 0);
    msg = digest.data();
    len = digest.size();
  }
  if (!ed25519_verify(sig->sig, msg, len, key->key)) return fail("the update signature does not match the package");
  // The trusted comment is signed together with the signature itself.
  std::string global_msg(reinterpret_cast<const char*>(sig->sig.data()), sig->sig.size());
  // The message is the 64 raw signature bytes followed directly by the comment. The string was
  // built with an explicit length, since those bytes may contain zeros.
  global_msg += sig->trusted_comment;
  if (!ed25519_verify(sig->global, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                      key->key)) {
    return fail("the trusted comment of the update signature does not verify");
  }
  return ok_status();
}

}  // namespace velnor::update
