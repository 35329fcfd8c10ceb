// The local command catalogue: replacing it from the main window's push, the
// visibility rule, lookups, and what an execution needs of an entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/bus/command_bus_states.h"

namespace velnor::bus {

inline constexpr std::string_view kNativeLivenessId = "debug.nativeWindowLiveness";
inline constexpr std::string_view kServerLogTarget = "velnor_lib::plugins::local_command_server";

// The visibility switches the server holds and passes with every read.
struct Visibility {
  bool development = false;
  bool diagnostic_commands_enabled = false;
};

bool is_command_visible(const std::string& availability, Visibility switches);
std::vector<CommandInfo> visible_catalog_commands(const std::vector<CommandInfo>& commands, Visibility switches);
// The first visible entry with exactly this id.
const CommandInfo* find_catalog_command(const std::vector<CommandInfo>& commands, std::string_view id,
                                        Visibility switches);

// Natives first, then the pushed entries whose id is not taken yet (each
// dropped one logged). Answers the new list.
std::vector<CommandInfo> merge_pushed_commands(std::vector<CommandInfo> pushed);
// Swaps the list in under the write lock, stamps the update time, answers the count.
size_t replace_catalog(LocalCommandCatalogState& state, std::vector<CommandInfo> commands, int64_t now_ms);

struct ResolvedCommand {
  std::string command_id;
  std::string domain = "unknown";
  std::string kind = "unknown";
  std::string target = "unknown";
  std::string effect = "unknown";
  std::string security = "sensitive";
  bool requires_auth = true;
  bool known = false;
};

struct ResolvedExecution {
  ResolvedCommand command;
  std::string mode = "sync";  // "sync", "async" or "either"
};

// Reduces the entry of `id` to what running it needs; never fails.
ResolvedExecution resolve_command_execution(const std::vector<CommandInfo>& commands, std::string_view id,
                                            Visibility switches);

}  // namespace velnor::bus
