/*
 * Compresses and restores Brotli streams in memory, and derives the policy hash of a script and
 * the inline script texts of a page. inline_scripts() cuts out the text that csp_hash() digests,
 * and a browser compares that digest with the script it is about to run, so the text must stay
 * exact to the byte. Failure shows as an empty vector from the compressor and as nullopt from the
 * decompressor.
 */
#include "assets/asset_codec.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>

namespace velnor::assets {

std::vector<uint8_t> brotli_compress(std::span<const uint8_t> data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;  // only 0 for inputs too large to bound
  std::vector<uint8_t> out(size);
  // size goes in as the capacity of out and comes back as the number of bytes written, which the
  // resize below relies on.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             data.data(), &size, out.data())) {
    return {};
  }
  out.resize(size);
  return out;
}

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  // Start from the stored length; text usually grows three- to fourfold.
  std::vector<uint8_t> out(std::max<size_t>(stream.size() * 4, 256));
  size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  size_t written = 0;
  BrotliDecoderResult result;
  // Each pass decodes into the unused tail of out and doubles it when full: a 100-byte stream
  // starts with 400 bytes of room, then gets 800, then 1600. The output pointer is taken anew each
  // time because resize() may move the buffer. A truncated stream leaves the loop asking for more
  // input and so fails the check below.
  for (;;) {
    size_t available_out = out.size() - written;
    uint8_t* next_out = out.data() + written;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    out.resize(out.size() * 2);
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the end of the stream also count as broken.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::string csp_hash(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  // Base64 turns the 32 digest bytes into 4 * ((32 + 2) / 3) = 44 characters; the extra byte holds
  // the NUL that EVP_EncodeBlock writes but does not count in its result.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// True when the tag's attribute text carries a src attribute.
bool has_src_attribute(std::string_view attributes) {
  std::string attrs = lower(attributes);
  size_t pos = 0;
  while ((pos = attrs.find("src", pos)) != std::string::npos) {
    // Only a whole attribute name counts: "data-src" fails on the character before the match,
    // "srcset" on the one after it.
    bool starts_name = pos == 0 || std::isspace(static_cast<unsigned char>(attrs[pos - 1]));
    size_t after = pos + 3;
    while (after < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[after]))) ++after;
    bool ends_name = after >= attrs.size() || attrs[after] == '=' || attrs[after] == '/' || attrs[after] == '>';
    if (starts_name && ends_name) return true;
    pos += 3;
  }
  return false;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  // Lowercasing byte by byte keeps the length, so offsets found in this copy also fit html. The
  // script text is cut from html, with its case intact for hashing.
  std::string lowered = lower(html);
  size_t pos = 0;
  while ((pos = lowered.find("<script", pos)) != std::string::npos) {
    size_t name_end = pos + 7;
    if (name_end < lowered.size() && !std::isspace(static_cast<unsigned char>(lowered[name_end])) &&
        lowered[name_end] != '>') {
      pos = name_end;  // another tag such as <scripts>
      continue;
    }
    size_t open_end = lowered.find('>', name_end);
    if (open_end == std::string::npos) break;
    size_t close = lowered.find("</script", open_end + 1);
    // An element that is never closed ends the search; scripts collected before it are still
    // returned.
    if (close == std::string::npos) break;
    if (!has_src_attribute(html.substr(name_end, open_end - name_end))) {
      scripts.emplace_back(html.substr(open_end + 1, close - open_end - 1));
    }
    pos = close + 8;
  }
  return scripts;
}

}  // namespace velnor::assets
