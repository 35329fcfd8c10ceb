#include "services/shell_args.h"

namespace velnor::services {

ShellArgs::ShellArgs(std::string_view service, const app::ShellCall& call)
    : command_("plugin:" + std::string(service) + "|" + call.command), args_(call.args) {}

const json* ShellArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string ShellArgs::invalid(std::string_view key, std::string_view detail) const {
  return commands::invalid_args(command_, key, detail);
}

Result<std::string> ShellArgs::string(std::string_view key) const {
  const json* value = find(key);
  if (!value) return fail(invalid(key, "missing required key " + std::string(key)));
  if (!value->is_string()) return fail(invalid(key, "expected a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> ShellArgs::optional_string(std::string_view key) const {
  if (!find(key)) return std::optional<std::string>();
  auto value = string(key);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<bool> ShellArgs::flag(std::string_view key, bool fallback) const {
  const json* value = find(key);
  if (!value) return fallback;
  if (!value->is_boolean()) return fail(invalid(key, "expected a boolean"));
  return value->get<bool>();
}

Result<std::vector<std::string>> ShellArgs::strings(std::string_view key) const {
  const json* value = find(key);
  if (!value) return fail(invalid(key, "missing required key " + std::string(key)));
  if (!value->is_array()) return fail(invalid(key, "expected a list of strings"));
  std::vector<std::string> out;
  for (const auto& item : *value) {
    if (!item.is_string()) return fail(invalid(key, "expected a list of strings"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace velnor::services
