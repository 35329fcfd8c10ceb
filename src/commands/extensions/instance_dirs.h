// The instance data folders as a whole: listing them with their sizes and
// copying one instance's folder to another.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "commands/extensions/plugin_layout.h"
#include "support/result.h"

namespace velnor::extensions {

// Every instances/<origin>/<localId>/<suffix>/ folder whose names are valid
// (links and stray names are skipped), with its size in bytes.
Result<std::vector<std::pair<InstanceAddress, uint64_t>>> list_instance_dirs();

// Replaces the target instance's folder by a copy of the source's; a source
// without a folder leaves the target without one.
Outcome<> copy_instance_dir(const InstanceAddress& from, const InstanceAddress& to);

}  // namespace velnor::extensions
