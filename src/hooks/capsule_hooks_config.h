// The capsule trigger configuration (which selections and keys open the
// capsule, and where not), read from `capsule.config` at start and kept
// process-wide (CAPSULE_HOOKS_CONFIG) for the input threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace velnor::hooks {

struct CapsuleHooksConfig {
  bool enabled = true;
  std::vector<std::string> trigger_keys;  // "Ctrl+C", "Ctrl+X", "Ctrl+A" in that order
  bool mouse_double_click_enabled = true;
  bool drag_select_enabled = true;
  bool mouse_triple_click_enabled = true;
  bool shift_click_select_enabled = true;
  bool long_press_enabled = true;
  bool text_selection_enabled = false;
  std::vector<std::string> blacklist;
  std::vector<std::string> whitelist;
  bool operator==(const CapsuleHooksConfig&) const = default;
};

// Builds the record from the stored value: each member of the right JSON type
// counts on its own; anything else keeps its default.
CapsuleHooksConfig load_capsule_hooks_config(const std::optional<json>& value);

// Replaces the process-wide configuration under its write lock.
void store_capsule_hooks_config(CapsuleHooksConfig config);
// A copy of the process-wide configuration (defaults until stored).
CapsuleHooksConfig capsule_hooks_config();
// The stored configuration; nullopt before the first store.
std::optional<CapsuleHooksConfig> stored_capsule_hooks_config();
// The record with its snake_case field names (as the status command reports it).
json to_json(const CapsuleHooksConfig& config);

// "[HooksConfig] startup enabled=… trigger_keys=[…], double_click=…, …, blacklist=[…]"
std::string describe_startup_config(const CapsuleHooksConfig& config);
// "[HooksConfig] enabled=… trigger_keys=[…], …" (the pushed configuration)
std::string describe_config(const CapsuleHooksConfig& config);

}  // namespace velnor::hooks
