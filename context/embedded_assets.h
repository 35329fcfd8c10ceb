// The web UI files packed into the executable at build time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velnor::assets {

struct EmbeddedAsset {
  std::vector<uint8_t> brotli;  // the file, Brotli-compressed
};

struct EmbeddedAssetTable {
  // Keyed by the path below the web root, with a leading "/".
  std::map<std::string, EmbeddedAsset> files;
  // CSP hashes ("'sha256-…'") of the scripts each HTML page loads, by HTML path.
  std::map<std::string, std::vector<std::string>> csp_hashes;
};

// The table generated from the web UI build (empty in builds without it).
const EmbeddedAssetTable& embedded_asset_table();

}  // namespace velnor::assets
