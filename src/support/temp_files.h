// The private folder of temporary files (captures, clipboard images): one
// folder per user, readable by that user alone, whose files are created
// exclusively and removed when done. Only paths that resolve inside it may
// be deleted on request of the web UI.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace velnor::temp {

namespace fs = std::filesystem;

// The folder's path: "velnor-{uid}" in the system temporary folder.
fs::path private_temp_dir();

// Creates the folder (0700) when missing and checks that it is a real folder
// (no symbolic link) owned by this user and closed to everyone else.
Result<fs::path> ensure_private_temp_dir();

// A new, empty file "{prefix}{unique}{suffix}" in the folder, created
// exclusively (0600) without following links; answers its path.
Result<fs::path> create_temp_file(std::string_view prefix, std::string_view suffix);

// Whether `resolved` (an absolute path without "." or "..") lies inside the
// folder `root`, compared component by component; the folder itself is not
// inside.
bool lies_inside(const fs::path& resolved, const fs::path& root);

// The `delete_temp_file` command: removes the file when the path, resolved
// with every link followed, lies inside the private folder; refuses with
// "delete_temp_file: path must be inside temp dir: {path}" otherwise, and
// answers "delete {path}: {error}" when the removal fails.
Outcome<> delete_temp_file(const std::string& path);

}  // namespace velnor::temp
