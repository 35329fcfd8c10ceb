/*
 * Decides whether a URL may be requested under an extension's access mode, and describes URLs
 * without their private parts. Both go through safe_url_parts, so the decision, the log text and
 * the refusal record rest on the same parse. Nothing is kept between calls.
 */
#include "commands/extensions/network_access.h"

#include <curl/curl.h>

#include <memory>

namespace velnor::extensions {
namespace {

// A part the URL does not have gives an empty string. libcurl allocates the value, so it is copied
// and then released with curl_free.
std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return "";
  std::string out = value;
  curl_free(value);
  return out;
}

json parts_json(const std::optional<SafeUrlParts>& parts) {
  if (!parts) return json(nullptr);
  json out = json::object();
  out["scheme"] = parts->scheme;
  out["host"] = parts->host;
  out["path"] = parts->path;
  return out;
}

}  // namespace

std::optional<NetworkAccess> network_access_from_json(const json& value) {
  // A malformed record or an unknown mode gives nothing, which is distinct from "deny"; the caller
  // has to handle it.
  if (!value.is_object() || !value.contains("mode") || !value["mode"].is_string()) return std::nullopt;
  auto mode = value["mode"].get<std::string>();
  if (mode == "unrestricted") return NetworkAccess{true};
  if (mode == "deny") return NetworkAccess{false};
  return std::nullopt;
}

std::optional<SafeUrlParts> safe_url_parts(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // The flag lets schemes libcurl cannot transfer parse as well, so that a refused URL can still
  // be described. Limiting the scheme is left to is_network_url_allowed.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  return SafeUrlParts{url_part(url.get(), CURLUPART_SCHEME), url_part(url.get(), CURLUPART_HOST),
                      url_part(url.get(), CURLUPART_PATH)};
}

std::string safe_url_text(const std::string& url) {
  auto parts = safe_url_parts(url);
  if (!parts) return "<invalid url>";
  // Put together from the three parts, so a port is dropped too.
  return parts->scheme + "://" + parts->host + parts->path;
}

bool is_network_url_allowed(const std::string& url, const NetworkAccess& access) {
  if (!access.unrestricted) return false;
  auto parts = safe_url_parts(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https");
}

json network_permission_blocked_error(const std::string& reason, const std::string& initial_url,
                                      const std::string& blocked_url) {
  json out = json::object();
  out["kind"] = "NetworkPermissionBlocked";
  out["reason"] = reason;
  out["message"] = "Network permission blocked (" + reason + "): " + safe_url_text(blocked_url);
  // A URL that does not parse becomes null here.
  out["initialUrl"] = parts_json(safe_url_parts(initial_url));
  out["blockedUrl"] = parts_json(safe_url_parts(blocked_url));
  return out;
}

}  // namespace velnor::extensions
