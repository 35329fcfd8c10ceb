/*
 * Decides whether an extension may reach a URL and builds the failure values for its network
 * requests. The access mode is read strictly from JSON, and the URL check depends on that mode and
 * the scheme alone. A blocked request keeps only reduced copies of its URLs, and the text and JSON
 * forms are made from those copies.
 */
#include "net/extension_network.h"

namespace velnor::net {

Result<ExtensionNetworkAccess> extension_network_access_from_json(const json& value) {
  // The checks run left to right, so the mode is looked up only in an object that has one.
  if (!value.is_object() || !value.contains("mode") || !value["mode"].is_string())
    return fail("networkAccess must be an object with a mode");
  const std::string& mode = value["mode"].get_ref<const std::string&>();
  if (mode == "deny") return ExtensionNetworkAccess{ExtensionNetworkAccess::Mode::Deny};
  if (mode == "unrestricted") return ExtensionNetworkAccess{ExtensionNetworkAccess::Mode::Unrestricted};
  return fail("unknown networkAccess mode: " + mode);
}

bool is_network_url_allowed(const Url& url, const ExtensionNetworkAccess& access) {
  return access.mode == ExtensionNetworkAccess::Mode::Unrestricted &&
         (url.scheme == "http" || url.scheme == "https");
}

SafeUrlParts SafeUrlParts::of(const Url& url) {
  // A URL without a host gets an empty one, so text() still writes "://" between its scheme and
  // path.
  return SafeUrlParts{url.scheme, url.host.value_or(""), url.pathname()};
}

std::string SafeUrlParts::text() const { return scheme + "://" + host + path; }

json to_json(const SafeUrlParts& parts) {
  return json{{"scheme", parts.scheme}, {"host", parts.host}, {"path", parts.path}};
}

std::string ExtensionNetworkError::text() const {
  if (kind == Kind::General) return message;
  return "Network permission blocked (" + reason + "): " + blocked_url.text();
}

json serialize_extension_network_error(const ExtensionNetworkError& error) {
  if (error.kind == ExtensionNetworkError::Kind::General)
    return json{{"kind", "General"}, {"message", error.message}};
  return json{{"kind", "NetworkPermissionBlocked"},
              {"reason", error.reason},
              {"initialUrl", to_json(error.initial_url)},
              {"blockedUrl", to_json(error.blocked_url)}};
}

ExtensionNetworkError network_permission_blocked_error(std::string_view reason, const Url& initial_url,
                                                       const Url& blocked_url) {
  ExtensionNetworkError error;
  error.kind = ExtensionNetworkError::Kind::NetworkPermissionBlocked;
  error.reason = std::string(reason);
  error.initial_url = SafeUrlParts::of(initial_url);
  error.blocked_url = SafeUrlParts::of(blocked_url);
  return error;
}

ExtensionNetworkError extension_error_from_message(std::string message) {
  // The kind stays at its General default, so only the message carries information.
  ExtensionNetworkError error;
  error.message = std::move(message);
  return error;
}

}  // namespace velnor::net
