// The single-key read rule for store files the web UI writes: a plain value
// counts unchanged; an envelope counts as its value only when its mutation is
// committed at the file's revision and it is not deleted.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "support/json.h"

#include "support/result.h"

namespace velnor::settings {

// The key's visible value in a parsed store file, or nullopt when absent.
std::optional<velnor::json> read_store_key(const velnor::json& file, std::string_view key);

// Reads and parses a store file. A missing file answers nullopt; an unreadable
// or unparsable one answers its error text.
Result<std::optional<velnor::json>> load_store_file(const std::filesystem::path& path);

// encodeURIComponent of a text, as the web UI builds commit keys.
std::string uri_encode_component(std::string_view text);

}  // namespace velnor::settings
