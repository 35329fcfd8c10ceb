// Serving the embedded web UI to the windows: the lookup with its fallbacks,
// the content type and, for HTML pages, the content security policy header.
// Plain C++: the webview layer only moves the answer into the response.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded_assets.h"
#include "logging/logging.h"
#include "support/result.h"

namespace velnor::assets {

inline constexpr std::string_view kProtocolLogTarget = "velnor_webview::protocol";

struct AssetResponse {
  std::string key;  // the table key that was served, "/index.html"
  std::vector<uint8_t> body;
  std::string mime_type;
  // Set for HTML pages only.
  std::optional<std::string> content_security_policy;
};

// Where serve_asset writes its lines; the default goes to the host log.
using AssetLog = std::function<void(log::Level, std::string_view)>;

// The file's bytes; nullopt when the key is absent or its stream is broken.
std::optional<std::vector<uint8_t>> get_asset(const EmbeddedAssetTable& table, std::string_view key);
// The page's own hashes followed by every script hash of the table.
std::vector<std::string_view> csp_hashes(const EmbeddedAssetTable& table, std::string_view html_key);

// Percent-decodes `text`; a "%" without two hex digits stays as it is, and
// byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);
// The name looked up for a request path (query and fragment ignored):
// "index.html" for the root, otherwise the decoded path without its "/".
std::string asset_candidate(std::string_view request_path);

// Content type: sniffed from the bytes (except for ".svg"), else by extension.
std::string mime_type_for(std::string_view path, std::span<const uint8_t> bytes);
// The type sniffed from well-known file signatures; empty when none matches.
std::string_view sniff_mime_type(std::span<const uint8_t> bytes);

// Answers one request of a page, trying the candidate, "{candidate}.html",
// "{candidate}/index.html" and "index.html" in turn. Fails with
// "asset not found: {candidate}" when none of them is served.
Result<AssetResponse> serve_asset(const EmbeddedAssetTable& table, std::string_view policy,
                                  std::string_view request_path, const AssetLog& log = {});

}  // namespace velnor::assets
