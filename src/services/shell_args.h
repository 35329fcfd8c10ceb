// Reading the JSON arguments of a shell-service call, with the
// "invalid args `key` for command `plugin:NAME|cmd`: …" errors of the dispatcher.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_services.h"
#include "support/result.h"

namespace velnor::services {

class ShellArgs {
 public:
  ShellArgs(std::string_view service, const app::ShellCall& call);

  // The member, or nullptr when it is absent or null.
  const json* find(std::string_view key) const;
  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<bool> flag(std::string_view key, bool fallback = false) const;
  Result<std::vector<std::string>> strings(std::string_view key) const;
  // A refusal naming the key and what was wrong with it.
  std::string invalid(std::string_view key, std::string_view detail) const;
  const std::string& command() const { return command_; }

 private:
  std::string command_;
  const json& args_;
};

}  // namespace velnor::services
