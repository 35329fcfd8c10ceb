// The desktop session token and the web-login ticket of the signed-in
// account, kept in the desktop's credential store per namespace. Only the
// main window may reach them; the host keeps no state of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/result.h"

namespace velnor::commands::account {

inline constexpr const char* kAccountSecretService = "com.velnor.desktop-auth";

// The two kinds of entry, and the words their messages use.
struct AccountSecretKind {
  std::string_view value_key;          // "token" or "ticket"
  std::string_view user_prefix;        // user name = prefix + namespace
  std::string_view noun;               // "account secure token", "account web login ticket"
  std::string_view storage_noun;       // in "failed to open {storage_noun}: "
};

inline constexpr AccountSecretKind kSessionToken{"token", "desktop-session-token:", "account secure token",
                                                 "account secure storage"};
inline constexpr AccountSecretKind kWebLoginTicket{"ticket", "desktop-web-login-ticket:", "account web login ticket",
                                                   "account web login ticket storage"};

// 16 to 128 ASCII letters, digits, '-', ':' or '_'.
bool check_account_namespace(std::string_view ns);
// True when every character is Unicode White_Space (or there is none).
bool is_blank_text(std::string_view utf8);

// The blocking operations: each checks the namespace, builds the entry's
// user name and performs one store operation; errors carry the final message.
Result<std::optional<std::string>> read_account_secret(platform::SecretStore* store, const AccountSecretKind& kind,
                                                       const std::string& ns);
Outcome<> write_account_secret(platform::SecretStore* store, const AccountSecretKind& kind, const std::string& ns,
                               const std::string& value);
Outcome<> clear_account_secret(platform::SecretStore* store, const AccountSecretKind& kind, const std::string& ns);

}  // namespace velnor::commands::account
