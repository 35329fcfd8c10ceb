// Reading the arguments of a shell-service call, with the same refusal texts
// as the host commands ("invalid args `key` for command `plugin:S|c`: ...").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_services.h"
#include "support/result.h"

namespace velnor::services {

Result<std::string> string_arg(const app::ShellCall& call, std::string_view service, std::string_view key);
// nullopt when the key is absent or null.
Result<std::optional<std::string>> optional_string_arg(const app::ShellCall& call, std::string_view service,
                                                       std::string_view key);
Result<std::vector<std::string>> string_list_arg(const app::ShellCall& call, std::string_view service,
                                                 std::string_view key);

}  // namespace velnor::services
