// Single top-level keys of the web UI's settings.json, as the host reads and
// writes them: plain JSON values under their own names, in the store object
// that the web UI's windows share.
#pragma once

#include <optional>
#include <string>

#include "app/app_handle.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::window {

// The value stored directly under `key`; nullopt when the key is missing or
// the store cannot be opened.
std::optional<velnor::json> read_settings_key(app::AppHandle& app, const std::string& key);

// Sets `key` to a plain JSON value and saves the store; other keys are kept.
// Fails with the store's error text (a folder that cannot be created, a save
// that cannot be written).
Outcome<> write_settings_key(app::AppHandle& app, const std::string& key, const velnor::json& value);

}  // namespace velnor::window
