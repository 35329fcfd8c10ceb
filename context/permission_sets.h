// Which window may call which shell-service command ("plugin:NAME|command"),
// with the URL scopes some commands carry. Compiled into the program; read
// from any thread without locking.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace velnor::permissions {

// One grant of a command: the windows (label patterns) of the set that grants
// it, local pages only, and an optional command scope.
struct ResolvedEntry {
  std::string set;
  std::vector<std::string> labels;
  bool local_only = true;
  std::optional<uint32_t> scope;
};

// Allow lists; no command has a deny list.
struct CommandScope {
  std::vector<json> allow;
};

// A service's named permissions (allow-/deny- per command) and default set.
struct PermissionManifest {
  std::string service;
  std::vector<std::string> permissions;
  std::vector<std::string> default_set;
};

// What a permitted call carries to its service: the allow entries of the
// command scopes of every grant that matched, and the service's global entries.
struct Grant {
  std::vector<json> command_allow;
  std::vector<json> global_allow;
};

class PermissionAuthority {
 public:
  static PermissionAuthority build();

  // Checks a "plugin:" call of the window `label` from a page of the
  // application's own origin (or not); refuses with
  // "Command {invoked} not allowed by ACL".
  Result<Grant> check(std::string_view invoked, std::string_view label, bool own_origin) const;

  // Command key -> its grants, in ascending key order.
  const std::map<std::string, std::vector<ResolvedEntry>>& resolved() const { return resolved_; }
  const std::map<uint32_t, CommandScope>& scopes() const { return scopes_; }
  const std::vector<PermissionManifest>& manifests() const { return manifests_; }
  // The command keys the window `label` may call.
  std::vector<std::string> allowed_commands(std::string_view label) const;

 private:
  std::map<std::string, std::vector<ResolvedEntry>> resolved_;
  std::map<uint32_t, CommandScope> scopes_;
  std::map<std::string, CommandScope> global_scopes_;  // by service name
  std::vector<PermissionManifest> manifests_;
};

// Glob match: "*" any run of characters, "?" one character, the rest literal.
bool glob_match(std::string_view pattern, std::string_view text);
// True when a {"url": pattern} entry of the grant's command or global scope
// matches `url`.
bool url_in_scope(const Grant& grant, std::string_view url);

}  // namespace velnor::permissions
