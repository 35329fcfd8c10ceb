// Reading `.velnorext` packages: ZIP files (stored, deflate, bzip2, LZMA,
// XZ, zstd) with `manifest.json` at their root. Every entry is checked before
// anything is written: absolute names, "..", "\", links, hard links, devices,
// encrypted and repeated entries are refused, and the extracted bytes are
// counted against the limits while they are read, not taken from headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace velnor::extensions {

class ConfinedDir;

struct PackageLimits {
  uint64_t max_package_bytes = 200ull << 20;
  uint64_t max_entries = 10000;
  uint64_t max_entry_bytes = 128ull << 20;
  uint64_t max_total_bytes = 512ull << 20;
  uint64_t max_manifest_bytes = 1ull << 20;
};

// Called with the bytes extracted so far.
using ExtractProgress = std::function<void(uint64_t extracted)>;

// Lower-case hex SHA-256 of a text.
std::string sha256_hex(std::string_view data);
// Lower-case hex SHA-256 of a file.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Checks the whole package and answers the text of its manifest; with a
// destination, also writes its entries there.
Result<std::string> read_package(const std::filesystem::path& package, const PackageLimits& limits,
                                 const ConfinedDir* destination = nullptr, const ExtractProgress& progress = {});

}  // namespace velnor::extensions
