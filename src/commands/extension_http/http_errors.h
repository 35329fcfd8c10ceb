// Errors of the fallback's HTTP client, sorted into the kinds callers report,
// and their one-line summary for the log (causes with the URL and the query
// masked).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/url.h"
#include "services/http_transfer.h"

namespace velnor::extension_http {

enum class HttpErrorKind { Builder, Request, Redirect, Status, Body, Decode, Upgrade };

struct HttpClientError {
  HttpErrorKind kind = HttpErrorKind::Request;
  bool timeout = false;
  bool connect = false;  // arose while connecting
  std::optional<long> status;  // status errors only
  std::vector<std::string> causes;  // the direct cause first

  // The kind's own description, which never holds the URL.
  std::string_view text() const;
};

// Sorts a failed exchange; `in_body` when the head had already been handed out.
HttpClientError classify_transfer_failure(const services::TransferFailure& failure, bool in_body);
// The error for a URL whose scheme the client refuses to send.
HttpClientError scheme_not_allowed_error();

// "category=… is_timeout=… is_connect=… is_request=… is_body=… is_decode=… status=… source_chain=…"
std::string describe_http_error(const HttpClientError& error, const net::Url& url);

// Cuts a text longer than `max_bytes` at the last character boundary at or
// before that byte and appends "...".
std::string truncate_with_ellipsis(std::string_view text, size_t max_bytes);

// The standard reason phrase of a status code, or "" when it has none.
std::string_view standard_reason_phrase(long status);

}  // namespace velnor::extension_http
