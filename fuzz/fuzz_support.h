// Helpers shared by the fuzz targets: reading the input as text, splitting it
// into the parts a target needs, a private scratch folder, and the check that
// turns a broken property into a crash libFuzzer records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text cut at the first `parts - 1` separators; missing parts are empty.
std::vector<std::string_view> split(std::string_view text, char separator, size_t parts);

// Aborts with `what` when the property does not hold.
void check(bool holds, std::string_view what);

// A folder of this process in /dev/shm (else the system's temporary folder),
// created on first use and removed when the process exits.
const std::filesystem::path& scratch_dir();

// Replaces the file's contents with `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velnor::fuzz
