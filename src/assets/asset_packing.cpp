/*
 * Turns source files into the table the asset server reads: Brotli streams, script hashes and the
 * hashes of each page's inline scripts. PackedAssets keeps strings and streams in deques, whose
 * push_back leaves existing elements where they are, so references to them survive later
 * additions.
 */
#include "assets/asset_packing.h"

#include "assets/asset_codec.h"

namespace velnor::assets {
namespace {

bool has_suffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool is_script_key(std::string_view key) { return has_suffix(key, ".js") || has_suffix(key, ".mjs"); }
bool is_html_key(std::string_view key) { return has_suffix(key, ".html"); }

PackedFile pack_file(const SourceFile& file) {
  PackedFile packed;
  packed.key = file.key;
  packed.brotli = brotli_compress({reinterpret_cast<const uint8_t*>(file.content.data()), file.content.size()});
  // Hashes cover the uncompressed text, since that is what the browser runs and checks.
  if (is_script_key(file.key)) packed.script_hash = csp_hash(file.content);
  if (is_html_key(file.key)) {
    for (const auto& script : inline_scripts(file.content)) packed.inline_hashes.push_back(csp_hash(script));
  }
  return packed;
}

PackedAssets::PackedAssets(const std::vector<SourceFile>& files) {
  for (const auto& file : files) {
    PackedFile packed = pack_file(file);
    // packed lives for one pass only, so the key must be a view of the copy that keep() stores.
    std::string_view key = keep(packed.key);
    streams_.push_back(std::move(packed.brotli));
    table_.files[key] = streams_.back();
    if (!packed.script_hash.empty()) table_.script_hashes.push_back(keep(packed.script_hash));
    if (is_html_key(key)) {
      auto& hashes = table_.page_hashes[key];
      for (auto& h : packed.inline_hashes) hashes.push_back(keep(std::move(h)));
    }
  }
}

void PackedAssets::set_stream(const std::string& key, std::vector<uint8_t> stream) {
  // Appended even when the key exists: the replaced stream stays in the deque until the object is
  // destroyed, and the hashes stay as they were.
  streams_.push_back(std::move(stream));
  auto it = table_.files.find(key);
  if (it != table_.files.end()) {
    it->second = streams_.back();
  } else {
    table_.files[keep(key)] = streams_.back();
  }
}

std::string_view PackedAssets::keep(std::string text) {
  strings_.push_back(std::move(text));
  return strings_.back();
}

}  // namespace velnor::assets
