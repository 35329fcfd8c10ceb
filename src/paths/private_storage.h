// The storage folder is private to the user: its folders 0700, the files of
// config/, data/ and logs/ 0600. Folders and files made by older versions are
// tightened at start, and temporary files that an ended process left behind
// (a save cut short) are removed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

#include "paths/storage_layout.h"

namespace velnor::storage {

// Tightens what is looser than private under the storage folder; answers how
// many folders and files changed. Symbolic links are neither changed nor followed.
size_t tighten_storage_modes(const AppDirs& dirs);

// Whether a process with this id still runs.
using ProcessAlive = std::function<bool(pid_t)>;
bool process_alive(pid_t pid);

// Removes ".NAME.tmp-PID-N" files in `dir` whose process has ended; a temporary
// file of a live process stays. Answers how many were removed.
size_t remove_stale_temp_files(const fs::path& dir, const ProcessAlive& alive = process_alive);

// Both of the above at start, each with one info line when it changed something.
void prepare_private_storage();

}  // namespace velnor::storage
