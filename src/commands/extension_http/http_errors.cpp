/*
 * Sorts failed libcurl transfers into error kinds and renders such an error as one log line. The
 * classifier picks the kind from the curl code and the stage of the exchange, sets the timeout and
 * connect flags independently of it, and collects the causes, the direct one first. The summary
 * prints kind, flags and status, then joins the causes after masking the URL and query in each and
 * limiting the length. No state is shared beyond a constant table of reason phrases.
 */
#include "commands/extension_http/http_errors.h"

#include <curl/curl.h>

#include <cstring>
#include <unordered_map>

namespace velnor::extension_http {
namespace {

// The flags outrank the kind: a body read that timed out gives "timeout" here, while is_body in
// the summary still says true.
std::string_view category(const HttpClientError& error) {
  if (error.timeout) return "timeout";
  if (error.connect) return "connect";
  switch (error.kind) {
    case HttpErrorKind::Builder: return "builder";
    case HttpErrorKind::Request: return "request";
    case HttpErrorKind::Redirect: return "redirect";
    case HttpErrorKind::Status: return "status";
    case HttpErrorKind::Body: return "body";
    case HttpErrorKind::Decode: return "decode";
    case HttpErrorKind::Upgrade: return "unknown";
  }
  return "unknown";
}

// A failed name lookup counts as connecting; a failed TLS handshake does not.
bool is_connect_code(int code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
}

bool is_builder_code(int code) {
  return code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_BAD_FUNCTION_ARGUMENT ||
         code == CURLE_FAILED_INIT || code == CURLE_NOT_BUILT_IN;
}

// An empty `from` would match everywhere and never end. The search resumes behind the inserted
// text for the same reason: "query" replaced by "[query]" would otherwise be found again forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The order matters: masking the query before the URL would keep a URL that holds it from
// matching, and cutting before masking could leave half a URL that no longer matches.
std::string chain_item(std::string text, const std::string& href, const std::optional<std::string>& query) {
  for (char& c : text)
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  replace_all(text, href, "[url]");
  if (query && !query->empty()) replace_all(text, *query, "[query]");
  return truncate_with_ellipsis(text, 240);
}

}  // namespace

std::string_view HttpClientError::text() const {
  switch (kind) {
    case HttpErrorKind::Builder: return "builder error";
    case HttpErrorKind::Request: return "error sending request";
    case HttpErrorKind::Redirect: return "error following redirect";
    case HttpErrorKind::Status:
      // A status error without a code counts as a client error.
      return status && *status >= 500 ? "HTTP status server error" : "HTTP status client error";
    case HttpErrorKind::Body: return "request or response body error";
    case HttpErrorKind::Decode: return "error decoding response body";
    case HttpErrorKind::Upgrade: return "error upgrading connection";
  }
  return "error sending request";
}

HttpClientError classify_transfer_failure(const services::TransferFailure& failure, bool in_body) {
  HttpClientError error;
  int code = failure.curl_code;
  // Tests run from special to general. An unsupported protocol after a redirect is a Redirect
  // error, but without one it falls through to the builder codes. Once the head is out, the kind
  // is either Decode or Body.
  if (in_body) {
    error.kind = code == CURLE_BAD_CONTENT_ENCODING ? HttpErrorKind::Decode : HttpErrorKind::Body;
  } else if (code == CURLE_TOO_MANY_REDIRECTS || (code == CURLE_UNSUPPORTED_PROTOCOL && failure.redirects > 0)) {
    error.kind = HttpErrorKind::Redirect;
  } else if (is_builder_code(code)) {
    error.kind = HttpErrorKind::Builder;
  } else if (code == CURLE_BAD_CONTENT_ENCODING) {
    error.kind = HttpErrorKind::Decode;
  } else {
    error.kind = HttpErrorKind::Request;
  }
  // Set apart from the kind: a timeout before the head gives Request with timeout true.
  error.timeout = code == CURLE_OPERATION_TIMEDOUT;
  error.connect = is_connect_code(code);
  // At least one cause is stored, with curl's generic text standing in for a missing detail.
  error.causes.push_back(failure.detail.empty() ? curl_easy_strerror(static_cast<CURLcode>(code)) : failure.detail);
  if (failure.os_errno != 0)
    error.causes.push_back(std::string(std::strerror(failure.os_errno)) + " (os error " +
                           std::to_string(failure.os_errno) + ")");
  return error;
}

HttpClientError scheme_not_allowed_error() {
  return HttpClientError{HttpErrorKind::Builder, false, false, std::nullopt, {"URL scheme is not allowed"}};
}

std::string describe_http_error(const HttpClientError& error, const net::Url& url) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string chain;
  const std::string href = url.href();
  for (size_t i = 0; i < error.causes.size(); ++i) {
    // Eight causes print as the first six followed by " | ...".
    if (i == 6) {
      chain += " | ...";
      break;
    }
    if (i > 0) chain += " | ";
    chain += chain_item(error.causes[i], href, url.query);
  }
  // Six items of up to 243 bytes and five separators come to 1473 bytes, so this second cut can
  // still take effect.
  chain = error.causes.empty() ? "none" : truncate_with_ellipsis(chain, 1200);
  return "category=" + std::string(category(error)) + " is_timeout=" + flag(error.timeout) +
         " is_connect=" + flag(error.connect) + " is_request=" + flag(error.kind == HttpErrorKind::Request) +
         " is_body=" + flag(error.kind == HttpErrorKind::Body) +
         " is_decode=" + flag(error.kind == HttpErrorKind::Decode) +
         " status=" + (error.status ? std::to_string(*error.status) : "none") + " source_chain=" + chain;
}

// Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back over them: 61 C3 A9
// with a limit of 2 keeps just 61. The dots come on top of the limit.
std::string truncate_with_ellipsis(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

// The table is built on the first call, and its views point at string literals, so results stay
// valid. An unlisted code such as 306 gives an empty view.
std::string_view standard_reason_phrase(long status) {
  static const std::unordered_map<long, std::string_view> kPhrases = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  auto it = kPhrases.find(status);
  return it == kPhrases.end() ? std::string_view() : it->second;
}

}  // namespace velnor::extension_http
