// The JSON type of the host. Objects keep their members in insertion order,
// so records reach the web UI with their keys in the order they are built.
#pragma once

#include <nlohmann/json.hpp>

namespace velnor {
using json = nlohmann::ordered_json;
}
