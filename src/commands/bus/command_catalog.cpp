/*
 * Builds the catalogue of local commands, decides which entries a reader may see, and reduces an
 * entry to what running it needs. `merge_pushed_commands` prepares a list with the native entries
 * in front, and `replace_catalog` puts a list into the shared state. The lookup functions work on
 * a plain vector and take no lock themselves, so a caller passing the shared list must hold its
 * lock for as long as it uses the result.
 */
#include "commands/bus/command_catalog.h"

#include <mutex>

#include "logging/logging.h"

namespace velnor::bus {

std::vector<CommandInfo> native_local_commands() {
  CommandInfo entry;
  entry.id = std::string(kNativeLivenessId);
  entry.title = "Native window liveness";
  entry.domain = "debug";
  entry.kind = "probe";
  entry.target = "native";
  entry.effect = "read";
  entry.security = "sensitive";
  entry.availability = "diagnostic";
  entry.internal = false;
  entry.description =
      "Window and WebView heartbeat diagnostic that runs in the native host alone. "
      "It keeps working after the main window's JavaScript command bus has stopped responding.";
  entry.example = json::object();
  entry.labels = {"debug", "native", "window", "liveness", "freeze"};
  entry.args_schema = json{{"additionalProperties", false}, {"type", "object"}};
  entry.timeout_ms = 5000;
  entry.execution = "sync";
  entry.transport = {"http"};
  return {entry};
}

std::shared_ptr<LocalCommandCatalogState> init_local_command_catalog(int64_t now_ms) {
  auto state = std::make_shared<LocalCommandCatalogState>();
  *state->commands = native_local_commands();
  // A clock before the epoch is stored as 0, because casting a negative value to unsigned would
  // give a huge timestamp.
  state->commands_updated_at_ms->store(now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms));
  return state;
}

bool is_command_visible(const std::string& availability, Visibility switches) {
  if (availability == "all") return true;
  if (availability == "development") return switches.development;
  // Development mode shows diagnostic entries even when their own switch is off.
  if (availability == "diagnostic") return switches.development || switches.diagnostic_commands_enabled;
  // An availability text outside the three above hides the entry instead of exposing it.
  return false;
}

std::vector<CommandInfo> visible_catalog_commands(const std::vector<CommandInfo>& commands, Visibility switches) {
  std::vector<CommandInfo> out;
  for (const auto& entry : commands) {
    if (is_command_visible(entry.availability, switches)) out.push_back(entry);
  }
  return out;
}

// The result points into `commands`, so it dangles once that vector is changed or destroyed. A
// hidden entry does not end the search: a later visible one with the same id is still found.
const CommandInfo* find_catalog_command(const std::vector<CommandInfo>& commands, std::string_view id,
                                        Visibility switches) {
  for (const auto& entry : commands) {
    if (entry.id == id && is_command_visible(entry.availability, switches)) return &entry;
  }
  return nullptr;
}

std::vector<CommandInfo> merge_pushed_commands(std::vector<CommandInfo> pushed) {
  std::vector<CommandInfo> merged = native_local_commands();
  merged.reserve(merged.size() + pushed.size());
  for (auto& entry : pushed) {
    bool taken = false;
    // The check runs against everything accepted so far, so duplicates within the push are dropped
    // too: pushed ids a, b, a give the native entry, a, b.
    for (const auto& accepted : merged) {
      if (accepted.id == entry.id) {
        taken = true;
        break;
      }
    }
    if (taken) {
      log::warn(kServerLogTarget, "[LocalCommandHttp] frontend command id conflicts with native command: " + entry.id);
      continue;
    }
    merged.push_back(std::move(entry));
  }
  return merged;
}

size_t replace_catalog(LocalCommandCatalogState& state, std::vector<CommandInfo> commands, int64_t now_ms) {
  std::unique_lock lock(*state.lock);
  size_t before = state.commands->size();
  // The old entries end up in the parameter, which outlives `lock`, so they are destroyed after
  // the lock is released.
  state.commands->swap(commands);
  state.commands_updated_at_ms->store(now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms));
  size_t after = state.commands->size();
  if (after != before) {
    log::debug(kServerLogTarget, "[LocalCommandHttp] Commands cache updated: " + std::to_string(after) +
                                     " commands (was " + std::to_string(before) + ")");
  }
  return after;
}

ResolvedExecution resolve_command_execution(const std::vector<CommandInfo>& commands, std::string_view id,
                                            Visibility switches) {
  ResolvedExecution out;
  out.command.command_id = std::string(id);
  const CommandInfo* entry = find_catalog_command(commands, id, switches);
  // An unknown id and a hidden one give the same answer: `known` false, "sensitive" and
  // authentication required.
  if (!entry) return out;
  ResolvedCommand& c = out.command;
  c.domain = entry->domain;
  c.kind = entry->kind;
  c.target = entry->target;
  c.effect = entry->effect;
  c.security = entry->security;
  c.known = true;
  // One matching condition is enough: the native liveness entry only reads, yet its "sensitive"
  // security makes authentication necessary.
  c.requires_auth = entry->auth == "always" || c.security == "protected" || c.security == "sensitive" ||
                    c.effect == "write" || c.effect == "external" || c.effect == "destructive";
  // An absent or unrecognised execution text keeps the default "sync".
  if (entry->execution == "either" || entry->execution == "async") out.mode = *entry->execution;
  return out;
}

}  // namespace velnor::bus
