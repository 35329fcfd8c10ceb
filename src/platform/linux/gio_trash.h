// Moving files to the desktop's trash (GIO, freedesktop.org trash).
#pragma once

#include <filesystem>

#include "support/result.h"

namespace velnor::platform {

// Moves the file or folder (a link itself, not its target) to the trash.
// Fails where the file system has no trash; it never deletes instead.
Outcome<> move_to_trash(const std::filesystem::path& path);

}  // namespace velnor::platform
