/*
 * Checks an extension's request record, sends it over HTTP/1 and answers with the response head.
 * The record check must pass before parse_request, which reads fields without testing their types.
 * fallback_request then registers the request id, ties its cancel signal to the transfer and
 * starts it. on_head later removes the id, reports failure or cancellation, or registers the body
 * as a stream and puts its id in the answer. The reply is called once on each of these paths.
 */
#include <algorithm>
#include <climits>
#include <atomic>
#include <unordered_map>

#include "commands/extension_http/fallback.h"
#include "commands/extension_http/http_errors.h"
#include "logging/logging.h"
#include "support/text.h"

namespace velnor::extension_http {
namespace {

constexpr std::string_view kRecord = "struct ExtensionHttpFallbackRequest";
// Applies when maxRedirections is absent or null; a given 0 is kept as 0.
constexpr long kDefaultMaxRedirections = 10;

// The HTTP token rule, used for both the method and header names: "X-Id" passes, while "X Id"
// fails on its space and an empty name fails outright.
bool is_token(std::string_view s) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    // Without the cast, a byte such as 0xE9 would be -23 where char is signed and count as a
    // control character. Tab (9) and bytes from 128 up pass; CR and LF do not, so a value cannot
    // begin a new header line.
    auto c = static_cast<unsigned char>(ch);
    return (c <= 8) || (c >= 10 && c <= 31) || c == 127;
  });
}

// The names are those used in error texts, as in "invalid type: sequence, expected a string".
// Anything not matched above the last line is reported as a map.
std::string type_name(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "sequence";
  return "map";
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + type_name(v) + ", expected " + std::string(expected);
}

// The JSON library stores a number by how it was made, so a positive value may be held as a signed
// integer. 5 passes in either form; -1 and 5.0 do not.
bool is_unsigned(const json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0); }

struct ParsedRequest {
  std::string method;
  net::Url url;
  services::HeaderList headers;
  // No value means no body was given, while an empty string is a body of zero bytes.
  std::optional<std::string> body;
  std::optional<long> connect_timeout_ms;
  long max_redirections = kDefaultMaxRedirections;
};

// Needs a record that passed check_fallback_request_record: at() and get() throw on missing
// members or wrong types. What is tested here is the content, such as the URL and the header
// characters.
Result<ParsedRequest> parse_request(const json& request) {
  ParsedRequest parsed;
  parsed.method = request.at("method").get<std::string>();
  if (!is_token(parsed.method)) return fail("Invalid HTTP method: invalid HTTP method");
  auto url = net::parse_url(request.at("url").get<std::string>());
  if (!url) return fail("Invalid HTTP URL: " + std::string(net::url_error_text(url.error())));
  parsed.url = std::move(*url);
  for (const auto& pair : request.at("headers")) {
    const std::string& name = pair[0].get_ref<const std::string&>();
    const std::string& value = pair[1].get_ref<const std::string&>();
    if (!is_token(name)) return fail("Invalid HTTP header name: invalid HTTP header name");
    // Names are sent in lower case and appear so in the error text: "X-Trace" becomes "x-trace".
    std::string lower_name = text::ascii_lower(name);
    if (!is_valid_header_value(value))
      return fail("Invalid HTTP header value for " + lower_name + ": failed to parse header value");
    parsed.headers.emplace_back(std::move(lower_name), value);
  }
  // The record was checked: at most one body field, of its form.
  if (auto body_text = request.find("dataText"); body_text != request.end() && !body_text->is_null()) {
    parsed.body = body_text->get<std::string>();
  } else if (auto encoded = request.find("dataBase64"); encoded != request.end() && !encoded->is_null()) {
    // The check has already decoded this same text successfully, so the empty fallback does not
    // hide a bad body.
    parsed.body = text::base64_decode(encoded->get_ref<const std::string&>()).value_or("");
  } else if (auto data = request.find("data"); data != request.end() && !data->is_null()) {
    std::string body;
    body.reserve(data->size());
    // Each number was checked to be 0 to 255, so the cast keeps its bits: 255 becomes the byte FF.
    for (const auto& byte : *data) body.push_back(static_cast<char>(byte.get<int>()));
    parsed.body = std::move(body);
  }
  // Values too large for long are capped. Where long has 32 bits, 3000000000 becomes 2147483647
  // instead of turning negative.
  if (auto t = request.find("connectTimeout"); t != request.end() && !t->is_null())
    parsed.connect_timeout_ms = static_cast<long>(std::min<uint64_t>(t->get<uint64_t>(), LONG_MAX));
  if (auto r = request.find("maxRedirections"); r != request.end() && !r->is_null())
    parsed.max_redirections = static_cast<long>(std::min<uint64_t>(r->get<uint64_t>(), LONG_MAX));
  return parsed;
}

std::string status_field(long status) {
  std::string_view phrase = standard_reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// Decides whether the web UI gets a stream id. A GET answered with 200 gets one; the same GET
// answered with 204, or any HEAD, gets null.
bool has_body_stream(const std::string& method, long status) {
  return method != "HEAD" && status != 101 && status != 103 && status != 204 && status != 205 && status != 304;
}

// Values of one name together, names in the order each first appeared.
json grouped_headers(const services::HeaderList& headers) {
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<std::string>> values;
  for (const auto& [name, value] : headers) {
    // `added` is true at a name's first appearance, which fixes its place. Values for a, b, a come
    // out as both a pairs and then b. Pairs in a list, unlike object members, can repeat a name.
    auto [it, added] = values.try_emplace(name);
    if (added) order.push_back(name);
    // Header values may hold arbitrary bytes, but the answer is JSON and needs valid UTF-8.
    it->second.push_back(text::sanitize_utf8(value));
  }
  json out = json::array();
  for (const auto& name : order)
    for (const auto& value : values[name]) out.push_back(json::array({name, value}));
  return out;
}

std::string final_url_text(const std::string& effective_url) {
  // Parsing and writing the URL again gives the same normal form as the request's own URL; text
  // that does not parse is passed on unchanged.
  auto parsed = net::parse_url(effective_url);
  return parsed ? parsed->href() : effective_url;
}

// One request in flight: what the answer to its head needs.
struct PendingRequest {
  std::shared_ptr<ExtensionHttpFallbackState> state;
  std::string request_id;
  FallbackRequestInfo info;
  std::shared_ptr<CancelSignal> signal;
  FallbackReply reply;

  int64_t elapsed_ms() const { return std::max<int64_t>(0, state->monotonic_ms() - info.started_ms); }

  std::string url_fields() const {
    return "method=" + info.method + " scheme=" + info.url.scheme + " host=" +
           (info.url.host && !info.url.host->empty() ? *info.url.host : std::string("unknown")) +
           " path=" + info.url.pathname();
  }

  // The request's entry leaves the map whatever the outcome; false when the map refused.
  bool unregister() {
    // Used here just to remove the entry: the returned sender is not fired. On false the reply has
    // been used, so the caller must stop without answering.
    auto sender = state->cancel_fallback_request(request_id);
    if (!sender) {
      reply(fail(sender.error()));
      return false;
    }
    return true;
  }

  // Logs and answers but leaves the map alone, so callers unregister first.
  void client_error(const HttpClientError& error) {
    if (log::enabled(log::Level::Warn, kLogTarget)) {
      log::warn(kLogTarget, "[extension-http] fallback request failed attempt=http1-only result=send-error " +
                                url_fields() + " request_body_bytes=" + std::to_string(info.request_body_bytes) +
                                " elapsed_ms=" + std::to_string(elapsed_ms()) + " error=" + std::string(error.text()) +
                                " " + describe_http_error(error, info.url));
    }
    reply(fail("Extension HTTP request failed: " + std::string(error.text())));
  }

  void on_head(const std::shared_ptr<services::HttpTransfer>& transfer, Result<services::HttpResponseHead> head) {
    // Read before unregister, so that it tells whether the request was cancelled while its entry
    // was still in the map.
    bool cancelled = signal->completed();
    if (!unregister()) {
      // The caller has already received the map's error and will get no stream id, so the exchange
      // is stopped.
      transfer->cancel();
      return;
    }
    if (!head) {
      if (cancelled) return reply(fail("Extension HTTP request cancelled"));
      auto failure = transfer->failure();
      // A transfer may fail without a recorded failure; the head's error text then stands in as a
      // plain request error.
      client_error(failure ? classify_transfer_failure(*failure, false)
                           : HttpClientError{HttpErrorKind::Request, false, false, std::nullopt, {head.error()}});
      return;
    }
    long status = head->status;
    json body_stream_id = nullptr;
    bool with_body = has_body_stream(info.method, status);
    json answer = {{"status", status},
                   {"statusText", standard_reason_phrase(status)},
                   {"url", final_url_text(head->url)},
                   {"headers", grouped_headers(head->headers)},
                   {"bodyStreamId", nullptr}};
    if (with_body) {
      // The stream takes over the transfer, so the body can be read by later commands after this
      // request's entry is gone.
      auto id = state->register_body_stream(transfer, info);
      if (!id) return reply(fail(id.error()));
      answer["bodyStreamId"] = *id;
    } else {
      // No one will read a body here, so the transfer is ended at once.
      transfer->cancel();
    }
    if (log::enabled(log::Level::Info, kLogTarget)) {
      log::info(kLogTarget, "[extension-http] fallback request completed attempt=http1-only result=response " +
                                url_fields() + " request_body_bytes=" + std::to_string(info.request_body_bytes) +
                                " has_body_stream=" + (with_body ? "true" : "false") + " status=" +
                                status_field(status) + " elapsed_ms=" + std::to_string(elapsed_ms()));
    }
    reply(std::move(answer));
  }
};

}  // namespace

// Returns the first problem found, in a fixed order: missing fields, then types, then the body
// fields and the two numbers. For the optional fields null counts as absent.
std::optional<std::string> check_fallback_request_record(const json& request) {
  for (const char* key : {"method", "url", "headers"})
    if (!request.contains(key)) return "missing field `" + std::string(key) + "`";
  if (!request["method"].is_string()) return invalid_type(request["method"], "a string");
  if (!request["url"].is_string()) return invalid_type(request["url"], "a string");
  const json& headers = request["headers"];
  if (!headers.is_array()) return invalid_type(headers, "a sequence");
  for (const auto& pair : headers) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return invalid_type(pair, "a tuple of size 2 of strings");
  }
  auto given = [&](const char* key) { return request.contains(key) && !request[key].is_null(); };
  // Counts the body fields given: data with dataText makes 2 and is refused, while none at all is
  // accepted.
  if (int(given("data")) + int(given("dataText")) + int(given("dataBase64")) > 1)
    return "only one of the fields `data`, `dataText` and `dataBase64` can be given";
  if (given("dataText") && !request["dataText"].is_string()) return invalid_type(request["dataText"], "a string");
  if (given("dataBase64") && !(request["dataBase64"].is_string() &&
                               text::base64_decode(request["dataBase64"].get_ref<const std::string&>())))
    return "invalid value: dataBase64, expected base64 text";
  // `data` may be the end iterator, but it is used just when the field is given.
  if (auto data = request.find("data"); given("data")) {
    if (!data->is_array()) return invalid_type(*data, "a sequence");
    for (const auto& byte : *data) {
      // The sign is tested first because reading -1 as unsigned would wrap to a huge number. 255
      // passes and 256 is refused.
      if (!is_unsigned(byte) || byte.get<uint64_t>() > 255) return "invalid value: " + byte.dump() + ", expected u8";
    }
  }
  for (const char* key : {"connectTimeout", "maxRedirections"}) {
    if (auto v = request.find(key); v != request.end() && !v->is_null() && !is_unsigned(*v))
      return invalid_type(*v, "u64 in " + std::string(kRecord));
  }
  return std::nullopt;
}

void fallback_request(const std::shared_ptr<ExtensionHttpFallbackState>& state, const std::string& request_id,
                      const json& request, FallbackReply reply) {
  if (auto invalid = check_fallback_request_record(request)) return reply(fail(*invalid));
  auto parsed = parse_request(request);
  if (!parsed) return reply(fail(parsed.error()));
  // Measured before the body moves into the config below; the count is kept for the log lines.
  uint64_t body_bytes = parsed->body ? parsed->body->size() : 0;
  bool scheme_allowed = parsed->url.scheme == "http" || parsed->url.scheme == "https";

  services::HttpRequestConfig config;
  // Copied, not moved, because the method is needed again for the request info.
  config.method = parsed->method;
  config.url = parsed->url.href();
  config.headers = std::move(parsed->headers);
  config.body = std::move(parsed->body);
  config.connect_timeout_ms = parsed->connect_timeout_ms;
  config.max_redirections = parsed->max_redirections;
  config.http1_only = true;
  // Created before the id is registered, so a failure here leaves no entry behind to remove.
  auto transfer = services::HttpTransfer::create(std::move(config));
  if (!transfer) return reply(fail("Failed to initialize extension HTTP fallback client: " + transfer.error()));

  auto signal = state->register_fallback_request(request_id);
  if (!signal) return reply(fail(signal.error()));
  auto pending = std::make_shared<PendingRequest>(PendingRequest{
      state, request_id, FallbackRequestInfo{std::move(parsed->url), state->monotonic_ms(), parsed->method, body_bytes},
      *signal, std::move(reply)});
  // Tested after registration so that a refused scheme takes the same logged error path as a
  // failed send; the transfer is never started.
  if (!scheme_allowed) {
    if (pending->unregister()) pending->client_error(scheme_not_allowed_error());
    return;
  }
  // Both callbacks hold the transfer weakly, so that neither keeps it alive by itself. The cancel
  // hook is set before the start, so a cancel arriving right after the start already reaches the
  // transfer.
  std::weak_ptr<services::HttpTransfer> weak = *transfer;
  (*signal)->on_complete([weak] {
    if (auto t = weak.lock()) t->cancel_request();
  });
  (*transfer)->start(state->transfers(), [pending, weak](Result<services::HttpResponseHead> head) {
    if (auto t = weak.lock()) pending->on_head(t, std::move(head));
  });
}

Result<json> fallback_cancel_request(ExtensionHttpFallbackState& state, const std::string& request_id) {
  auto sender = state.cancel_fallback_request(request_id);
  if (!sender) return fail(sender.error());
  // Firing stops the transfer through the hook set in fallback_request; the waiting command gets
  // its own answer from on_head, separate from the null returned here.
  if (*sender) (*sender)->fire();
  return json(nullptr);
}

}  // namespace velnor::extension_http
