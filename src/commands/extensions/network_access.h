// The network access policy of an extension and the error record of a
// policy refusal, as the data-file downloads need them. URLs are parsed with
// libcurl's URL parser here; the extension network module's WHATWG parser
// is meant to take its place once both are in one tree.
#pragma once

#include <optional>
#include <string>

#include "support/json.h"

namespace velnor::extensions {

// {"mode": "deny" | "unrestricted"}
struct NetworkAccess {
  bool unrestricted = false;
};
std::optional<NetworkAccess> network_access_from_json(const json& value);

// The parts of a URL that may be shown or logged: no query, no credentials.
struct SafeUrlParts {
  std::string scheme;
  std::string host;
  std::string path;
};
std::optional<SafeUrlParts> safe_url_parts(const std::string& url);
// "scheme://host/path", or "<invalid url>".
std::string safe_url_text(const std::string& url);

// True only for an http or https URL under the "unrestricted" mode.
bool is_network_url_allowed(const std::string& url, const NetworkAccess& access);

// {kind "NetworkPermissionBlocked", reason, message, initialUrl, blockedUrl}
json network_permission_blocked_error(const std::string& reason, const std::string& initial_url,
                                      const std::string& blocked_url);

}  // namespace velnor::extensions
