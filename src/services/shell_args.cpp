/*
 * Reads one named argument from a call's JSON and checks its type, giving either a copy of the
 * value or a ready refusal text. The three readers share `find_arg`, which treats absent and null
 * alike, and `refusal`, which names the command and key at fault. They leave the call unchanged.
 */
#include "services/shell_args.h"

namespace velnor::services {
namespace {

std::string refusal(const app::ShellCall& call, std::string_view service, std::string_view key,
                    std::string_view detail) {
  return commands::invalid_args("plugin:" + std::string(service) + "|" + call.command, key, detail);
}

// The pointer looks into `call.args` and is good only as long as the call is; the readers copy the
// value out.
const json* find_arg(const app::ShellCall& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

Result<std::string> string_arg(const app::ShellCall& call, std::string_view service, std::string_view key) {
  const json* value = find_arg(call, key);
  if (!value) return fail(refusal(call, service, key, "missing required key " + std::string(key)));
  if (!value->is_string()) return fail(refusal(call, service, key, "expected a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const app::ShellCall& call, std::string_view service,
                                                       std::string_view key) {
  const json* value = find_arg(call, key);
  // Success with an empty optional. A wrong type is still a fault, so callers must check the
  // result before the optional inside it.
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return fail(refusal(call, service, key, "expected a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::vector<std::string>> string_list_arg(const app::ShellCall& call, std::string_view service,
                                                 std::string_view key) {
  const json* value = find_arg(call, key);
  if (!value) return fail(refusal(call, service, key, "missing required key " + std::string(key)));
  if (!value->is_array()) return fail(refusal(call, service, key, "expected a list of strings"));
  std::vector<std::string> out;
  // One wrong item refuses the whole list: ["a", 1] gives no partial result, while [] is accepted
  // as an empty list.
  for (const auto& item : *value) {
    if (!item.is_string()) return fail(refusal(call, service, key, "expected a list of strings"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace velnor::services
