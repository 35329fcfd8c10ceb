// The network policy of an extension and the failure value of the extension
// network commands.
#pragma once

#include <string>
#include <string_view>

#include "net/url.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::net {

// Derived by the web UI from the extension's permissions: "unrestricted"
// exactly when they hold "network".
struct ExtensionNetworkAccess {
  enum class Mode { Deny, Unrestricted };
  Mode mode = Mode::Deny;
};

// Reads {"mode": "deny" | "unrestricted"}; anything else is refused.
Result<ExtensionNetworkAccess> extension_network_access_from_json(const json& value);

// Only an unrestricted extension may reach http and https URLs.
bool is_network_url_allowed(const Url& url, const ExtensionNetworkAccess& access);

// A URL without its user info, port, query and fragment, safe to show and log.
struct SafeUrlParts {
  std::string scheme;
  std::string host;
  std::string path;

  static SafeUrlParts of(const Url& url);
  std::string text() const;  // scheme "://" host path
};

json to_json(const SafeUrlParts& parts);

inline constexpr std::string_view kInitialUrlNotAllowed = "initial-url-not-allowed";
inline constexpr std::string_view kRedirectUrlNotAllowed = "redirect-url-not-allowed";

struct ExtensionNetworkError {
  enum class Kind { General, NetworkPermissionBlocked };
  Kind kind = Kind::General;
  std::string message;  // General
  std::string reason;  // NetworkPermissionBlocked: kInitialUrlNotAllowed or kRedirectUrlNotAllowed
  SafeUrlParts initial_url;
  SafeUrlParts blocked_url;

  // The message for General; "Network permission blocked (reason): url" otherwise.
  std::string text() const;
};

json serialize_extension_network_error(const ExtensionNetworkError& error);

ExtensionNetworkError network_permission_blocked_error(std::string_view reason, const Url& initial_url,
                                                       const Url& blocked_url);
ExtensionNetworkError extension_error_from_message(std::string message);

}  // namespace velnor::net
