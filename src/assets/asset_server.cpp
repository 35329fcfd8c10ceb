/*
 * Answers page requests from the compressed asset table. serve_asset() turns the request path into
 * a candidate name and tries it and its fallbacks through get_asset(), which decompresses anew on
 * each call. The content type then comes from the key and the bytes, and an HTML page also gets a
 * policy extended with the table's hashes. The table is only read, and nothing is cached between
 * requests.
 */
#include "assets/asset_server.h"

#include <array>

#include "assets/asset_codec.h"
#include "assets/content_security_policy.h"
#include "support/text.h"

namespace velnor::assets {
namespace {

void write_log(const AssetLog& sink, log::Level level, std::string_view line) {
  if (sink) {
    sink(level, line);
  } else {
    log::write(level, kProtocolLogTarget, line);
  }
}

// Looks at the last path segment only, so "/v1.2/readme" has no extension despite the dot in its
// directory. A name that ends in a dot gives an empty one too.
std::string_view extension_of(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

std::string_view mime_type_by_extension(std::string_view path) {
  struct Known {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Known, 16> kKnown = {{
      {"js", "text/javascript"},          {"mjs", "text/javascript"},      {"css", "text/css"},
      {"less", "text/css"},               {"sass", "text/css"},            {"styl", "text/css"},
      {"html", "text/html"},              {"json", "application/json"},    {"jsonld", "application/ld+json"},
      {"ico", "image/vnd.microsoft.icon"}, {"svg", "image/svg+xml"},       {"csv", "text/csv"},
      {"txt", "text/plain"},              {"rtf", "application/rtf"},      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
  }};
  std::string_view ext = extension_of(path);
  if (ext.empty()) return "application/octet-stream";
  std::string lowered = text::ascii_lower(ext);
  for (const auto& k : kKnown) {
    if (k.extension == lowered) return k.type;
  }
  // An unlisted extension counts as HTML, while a name without one has already returned
  // application/octet-stream: "a.xyz" and "a" get different types.
  return "text/html";
}

bool starts_with_bytes(std::span<const uint8_t> bytes, std::string_view magic, size_t offset = 0) {
  if (bytes.size() < offset + magic.size()) return false;
  for (size_t i = 0; i < magic.size(); ++i) {
    if (bytes[offset + i] != static_cast<uint8_t>(magic[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> get_asset(const EmbeddedAssetTable& table, std::string_view key) {
  auto it = table.files.find(key);
  if (it == table.files.end()) return std::nullopt;
  // A broken stream gives the same nullopt as an absent key, so serve_asset() moves on to its next
  // fallback in both cases.
  return brotli_decompress(it->second);
}

std::vector<std::string_view> csp_hashes(const EmbeddedAssetTable& table, std::string_view html_key) {
  std::vector<std::string_view> hashes;
  if (auto page = table.page_hashes.find(html_key); page != table.page_hashes.end()) {
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  }
  hashes.insert(hashes.end(), table.script_hashes.begin(), table.script_hashes.end());
  return hashes;
}

std::string percent_decode(std::string_view input) {
  // Cleaning has to follow decoding, because escapes can produce invalid bytes: "%FF" becomes a
  // lone 0xFF and ends up as U+FFFD.
  return text::sanitize_utf8(text::percent_decode(input));
}

std::string asset_candidate(std::string_view request_path) {
  // The cut comes before decoding, so an escaped "%3F" stays part of the name instead of starting
  // a query.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  // One slash goes from the end here and one from the front below: "/docs/?x=1" becomes "docs",
  // and "/" becomes empty and so "index.html".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string_view sniff_mime_type(std::span<const uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(bytes, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(bytes, "GIF87a"sv) || starts_with_bytes(bytes, "GIF89a"sv)) return "image/gif";
  // RIFF is a shared container: bytes 4 to 7 hold a size, and the format name follows at offset 8.
  if (starts_with_bytes(bytes, "RIFF"sv) && starts_with_bytes(bytes, "WEBP"sv, 8)) return "image/webp";
  if (starts_with_bytes(bytes, "RIFF"sv) && starts_with_bytes(bytes, "WAVE"sv, 8)) return "audio/x-wav";
  // The sv suffix keeps the full length; as a plain C string this signature would end at its first
  // zero byte and match everything.
  if (starts_with_bytes(bytes, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  // BMP: the signature, then two reserved 16-bit fields that are zero.
  if (starts_with_bytes(bytes, "BM"sv) && starts_with_bytes(bytes, "\x00\x00\x00\x00"sv, 6)) return "image/bmp";
  // The literal is in two parts because in "\x00asm" the "a" would be read as another hex digit.
  if (starts_with_bytes(bytes, "\x00" "asm"sv)) return "application/wasm";
  if (starts_with_bytes(bytes, "wOFF"sv)) return "font/woff";
  if (starts_with_bytes(bytes, "wOF2"sv)) return "font/woff2";
  if (starts_with_bytes(bytes, "%PDF-"sv)) return "application/pdf";
  if (starts_with_bytes(bytes, "ID3"sv) || starts_with_bytes(bytes, "\xff\xfb"sv)) return "audio/mpeg";
  if (starts_with_bytes(bytes, "OggS"sv)) return "audio/ogg";
  if (starts_with_bytes(bytes, "fLaC"sv)) return "audio/x-flac";
  if (starts_with_bytes(bytes, "ftyp"sv, 4)) return "video/mp4";
  if (starts_with_bytes(bytes, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with_bytes(bytes, "\x1f\x8b"sv)) return "application/gzip";
  return {};
}

std::string mime_type_for(std::string_view path, std::span<const uint8_t> bytes) {
  if (!text::ends_with(path, ".svg")) {
    std::string_view sniffed = sniff_mime_type(bytes);
    if (!sniffed.empty()) return std::string(sniffed);
  }
  return std::string(mime_type_by_extension(path));
}

Result<AssetResponse> serve_asset(const EmbeddedAssetTable& table, std::string_view policy,
                                  std::string_view request_path, const AssetLog& log) {
  std::string candidate = asset_candidate(request_path);
  // For "/settings" these are "settings", "settings.html", "settings/index.html" and "index.html".
  // Because of the last, an unknown path gets the start page, and the request fails only if that
  // cannot be served either.
  const std::array<std::string, 4> names = {candidate, candidate + ".html", candidate + "/index.html", "index.html"};
  for (size_t i = 0; i < names.size(); ++i) {
    std::string key = "/" + names[i];
    if (auto bytes = get_asset(table, key)) {
      AssetResponse response{key, std::move(*bytes), {}, std::nullopt};
      response.mime_type = mime_type_for(key, response.body);
      if (text::ends_with(key, ".html")) {
        // The type was chosen from the bytes as stored; only afterwards is the page made valid
        // UTF-8, which can change its length, hence the assign.
        std::string page = text::sanitize_utf8({reinterpret_cast<const char*>(response.body.data()), response.body.size()});
        response.body.assign(page.begin(), page.end());
        // Hashes are looked up by the key that was served, not the path requested, so a fallback
        // page is sent with its own inline hashes.
        response.content_security_policy = page_policy(policy, csp_hashes(table, key));
      }
      return response;
    }
    // The last name has no successor to announce; its failure is reported by the error line after
    // the loop.
    if (i + 1 < names.size()) {
      write_log(log, log::Level::Debug, "Asset `" + candidate + "` not found; fallback to " + names[i + 1]);
    }
  }
  std::string message = "asset not found: " + candidate;
  write_log(log, log::Level::Error, message);
  return fail(message);
}

}  // namespace velnor::assets
