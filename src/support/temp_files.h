// The private folder of temporary files (captures, clipboard images): one
// folder per user, readable by that user alone, whose files are created
// exclusively and removed when done. Each running process writes into a
// folder of its own inside it, removed when the program ends; a start
// removes what ended runs left behind. Only paths that resolve inside the
// private folder may be deleted on request of the web UI.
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

// This process's folder inside the private one: "run-{pid}-{start}", the
// start being the process's start time in clock ticks since boot, so that a
// later process with the same id is told apart.
fs::path run_temp_dir();

// Creates the private folder and this process's folder in it (0700).
Result<fs::path> ensure_run_temp_dir();

// A new, empty file "{prefix}{unique}{suffix}" in this process's folder,
// created exclusively (0600) without following links; answers its path.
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

// At start: removes the folders of runs whose process has ended (a crash
// leaves its monitor images and crops there), and files that versions
// writing straight into the private folder left there more than a day ago
// (such a version may still be running beside this one). Answers how many
// entries went.
size_t remove_files_of_ended_runs();

// At exit: removes this process's folder and everything in it.
void remove_run_temp_dir();

}  // namespace velnor::temp
