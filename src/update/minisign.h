// Minisign signatures (Ed25519 through libsodium), as update packages carry them.
//
// Public key: the Base64 of a minisign public-key file (an "untrusted comment"
// line, then the Base64 of "Ed" + key id + 32-byte key); the bare key line is
// accepted too. Signature: the Base64 of a whole .minisig file. Both the plain
// ("Ed") and the prehashed ("ED", BLAKE2b-512 of the data) algorithms verify,
// and so does the global signature over the trusted comment.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace velnor::update {

// Verifies `data` against `signature_b64` with `pubkey_b64`; the error says why not.
Outcome<> verify_minisign(std::string_view data, std::string_view signature_b64, std::string_view pubkey_b64);

}  // namespace velnor::update
