// Encoding of the embedded web UI: Brotli streams, the content-security-policy
// hash of a script, and the inline scripts of an HTML page. Shared by the
// build-time packer and the program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::assets {

// Brotli stream of `data` at the best quality.
std::vector<uint8_t> brotli_compress(std::span<const uint8_t> data);
// The decompressed bytes; nullopt when the stream is broken or truncated.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream);

// "'sha256-" + Base64 (padded) of the SHA-256 of `data` + "'".
std::string csp_hash(std::string_view data);

// The text of every inline script element (one without a src attribute),
// everything between its opening and closing tag, in document order.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace velnor::assets
