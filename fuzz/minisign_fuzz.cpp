// Minisign signatures and public keys as update manifests and the build carry
// them (Base64 texts). The input is the signed data, the signature and the key,
// one per line. An empty signature or key line stands for a real one, made with
// a fixed key over the text "velnor-package", so that the checks behind the
// decoding are reached too: a real signature verifies that text and no other.
#include <sodium.h>

#include <string>

#include "fuzz_support.h"
#include "update/minisign.h"

using namespace velnor;

namespace {

constexpr std::string_view kSignedText = "velnor-package";
const std::string kKeyId = "\x01\x02\x03\x04\x05\x06\x07\x08";

std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct FixedKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string pubkey, signature;

  FixedKey() {
    fuzz::check(sodium_init() >= 0, "libsodium starts");
    unsigned char seed[crypto_sign_SEEDBYTES] = {7};
    crypto_sign_seed_keypair(pk, sk, seed);
    pubkey = b64("untrusted comment: minisign public key\n" +
                 b64("Ed" + kKeyId + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n");
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(kSignedText.data()),
                       kSignedText.size(), nullptr, 0);
    std::string sig = sign(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
    std::string comment = "timestamp:1765000000\tfile:velnor";
    signature = b64("untrusted comment: signature\n" + b64("ED" + kKeyId + sig) + "\ntrusted comment: " + comment +
                    "\n" + b64(sign(sig + comment)) + "\n");
  }
  std::string sign(std::string_view msg) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk);
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FixedKey key;
  auto parts = fuzz::split(fuzz::as_text(data, size), '\n', 3);
  std::string_view signature = parts[1].empty() ? std::string_view(key.signature) : parts[1];
  std::string_view pubkey = parts[2].empty() ? std::string_view(key.pubkey) : parts[2];
  auto verified = update::verify_minisign(parts[0], signature, pubkey);
  if (!verified) {
    fuzz::check(!verified.error().empty(), "a refused signature says why");
  } else if (parts[1].empty() && parts[2].empty()) {
    fuzz::check(parts[0] == kSignedText, "a signature verifies only the text it signs");
  }
  return 0;
}
