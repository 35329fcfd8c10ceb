// The folders a page may name when it asks for a path: the program's own
// folders (storage layout) and the user's folders (XDG base and user dirs).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace velnor::paths {

// Every name base_directory() knows, in a fixed order (the web UI lists the same).
const std::vector<std::string_view>& directory_names();

// The absolute folder for `name`, computed from the environment now; nothing
// is created. Unknown names and folders the user has none of fail.
Result<std::string> base_directory(std::string_view name);

// The value of `key` (such as "XDG_DOWNLOAD_DIR") in the text of a
// user-dirs.dirs file, "$HOME/" expanded; empty when absent or not usable.
std::string user_dir_from_file(std::string_view file_text, std::string_view key, std::string_view home);

}  // namespace velnor::paths
