// The running applications for the process picker: one record per process
// name, sorted case-insensitively, and an executable's icon as Base64 PNG.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "platform/platform.h"
#include "support/json.h"

namespace velnor::window {

// RunningProcessInfo: `name`, then `exe_path` only when it is known.
json to_json(const platform::ProcessEntry& process);

// One record per distinct name (the first process of a name supplies the
// path), sorted stably by the names' full Unicode lower-casing.
std::vector<platform::ProcessEntry> list_running_processes(platform::Processes* processes);

// Standard, padded Base64.
std::string base64_encode(const std::vector<uint8_t>& bytes);

// The executable's icon as Base64 of a 32 x 32 RGBA PNG, extracted on the
// blocking pool; nullopt for an empty path, an executable without an icon, or
// extraction work that failed.
std::optional<std::string> get_process_icon(app::AppHandle& app, const std::string& path);

}  // namespace velnor::window
