// Reading an image file that outside input names (an imported file, a crop
// handed back by the web UI, a history source): regular files only, and no
// larger than any image within the decoders' pixel bound can be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/result.h"

namespace velnor::image_file {

// Above this the file is refused before it is read: a 100-megapixel image
// stored uncompressed at 8 bytes a pixel, with room for its headers.
inline constexpr uint64_t kMaxImageFileBytes = 900ull * 1024 * 1024;

// The whole file. It is opened without waiting (a FIFO or a device named
// like an image is refused at once instead of being read for ever) and must
// be a regular file. Errors: the system's text, "not a regular file", "the
// file is larger than 900 MiB".
Result<std::vector<uint8_t>> read_image_file(const std::string& path);

}  // namespace velnor::image_file
