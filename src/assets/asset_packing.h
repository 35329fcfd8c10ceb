// Packing web UI files into an asset table: compression and hashes per file,
// and an in-memory table that owns its bytes (tests and benchmarks; the
// program's table is generated source built by the same functions).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "context/embedded_assets.h"

namespace velnor::assets {

struct SourceFile {
  std::string key;  // "/index.html"
  std::string content;
};

struct PackedFile {
  std::string key;
  std::vector<uint8_t> brotli;
  std::string script_hash;                // JavaScript files only
  std::vector<std::string> inline_hashes;  // HTML pages only
};

bool is_script_key(std::string_view key);
bool is_html_key(std::string_view key);
PackedFile pack_file(const SourceFile& file);

class PackedAssets {
 public:
  explicit PackedAssets(const std::vector<SourceFile>& files);
  PackedAssets(const PackedAssets&) = delete;
  PackedAssets& operator=(const PackedAssets&) = delete;
  const EmbeddedAssetTable& table() const { return table_; }
  // Stores raw bytes under `key` as if they were its stream (broken streams in tests).
  void set_stream(const std::string& key, std::vector<uint8_t> stream);

 private:
  std::string_view keep(std::string text);

  std::deque<std::string> strings_;
  std::deque<std::vector<uint8_t>> streams_;
  EmbeddedAssetTable table_;
};

}  // namespace velnor::assets
