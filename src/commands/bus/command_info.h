// A catalogue entry of the local command API (`CommandInfo`), as the main
// window pushes it and as the listing and detail routes write it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace velnor::bus {

// The keys every written form starts with, in this order.
struct CommandHead {
  std::string id;
  std::string title;
  std::string domain;
  std::string kind;
  std::string target;
  std::string effect;
  std::string security;
  std::string availability = "all";
  bool internal = false;
  std::string description;
};

struct CommandInfo : CommandHead {
  std::optional<json> example;
  std::vector<std::string> labels;
  std::optional<std::string> auth;
  std::optional<json> args_schema;
  std::optional<json> result_schema;
  std::optional<uint64_t> timeout_ms;
  std::optional<std::string> execution;
  std::vector<std::string> transport;
  std::optional<std::string> since;
  std::optional<json> deprecated;
};

// The list form: no `timeoutMs`, `since` or `deprecated`; the listing decides
// whether `example` and the schemas travel.
struct CommandListItem : CommandHead {
  std::vector<std::string> labels;
  std::optional<std::string> auth;
  std::optional<json> example;
  std::optional<json> args_schema;
  std::optional<json> result_schema;
  std::optional<std::string> execution;
  std::vector<std::string> transport;
};

// Reads one entry in its object or its array form; the error names the key
// or the expected type.
Result<CommandInfo> command_info_from_json(const json& value);
// Reads a whole pushed list; the first unreadable element fails it.
Result<std::vector<CommandInfo>> command_infos_from_json(const json& value);

// The full form, keys in declared order, absent values left out.
json to_json(const CommandInfo& info);
CommandListItem to_list_item(const CommandInfo& info);
json to_json(const CommandListItem& item);

// The value with the members of every object sorted by key (byte order).
json sorted_keys(const json& value);

}  // namespace velnor::bus
