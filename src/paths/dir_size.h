// Total bytes of the files below a folder.
#pragma once

#include <cstdint>
#include <filesystem>

namespace velnor::storage {

// Sums the sizes of all regular files below `dir`, descending into
// sub-folders but never following links; a folder that cannot be listed and
// a file whose metadata cannot be read count 0. Never fails.
uint64_t dir_size_recursive(const std::filesystem::path& dir);

}  // namespace velnor::storage
