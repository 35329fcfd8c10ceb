// The web UI files packed into the executable at build time. The table only
// points at static data: the generated source (or a test fixture) owns it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velnor::assets {

struct EmbeddedAssetTable {
  // Keyed by the path below the web root with a leading "/" ("/index.html",
  // "/assets/main-1a2b.js"); the value is the file's Brotli stream.
  std::unordered_map<std::string_view, std::span<const uint8_t>> files;
  // "'sha256-…'" of every JavaScript file of the table.
  std::vector<std::string_view> script_hashes;
  // Hashes of the inline script elements of each HTML page, by key.
  std::unordered_map<std::string_view, std::vector<std::string_view>> page_hashes;
};

// The table generated from the web UI build (empty in builds without it).
const EmbeddedAssetTable& embedded_asset_table();

}  // namespace velnor::assets
