/*
 * Checks what a page asks to fetch and connects the resulting HttpTransfer to the page through
 * resource ids. fetch validates the configuration and stores a FetchRequest; send starts its
 * transfer, and when the head arrives that resource is closed and a FetchBody over the same
 * transfer takes its place for read_body. Replies travel inside callbacks that may run on the
 * transfer's thread, so these capture the resource tables and the window label instead of the
 * service. The tables must therefore outlive the transfers, which the destructor stops and waits
 * for.
 */
#include "services/http_service.h"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "support/text.h"

namespace velnor::services {
namespace {

using commands::CommandResult;
using commands::error;

// A prepared request until its head is in (or it fails); then the body takes over.
class FetchRequest final : public app::Resource {
 public:
  explicit FetchRequest(std::shared_ptr<HttpTransfer> transfer) : transfer(std::move(transfer)) {}
  // Cancels only while no head has been sent. send closes this resource as soon as the head is in,
  // and a full cancel here would abort the body that is about to be read.
  void close() override { transfer->cancel_request(); }

  std::shared_ptr<HttpTransfer> transfer;
  // Set by the first fetch_send and not reset, so a transfer is started at most once.
  std::atomic<bool> sent{false};
};

class FetchBody final : public app::Resource {
 public:
  explicit FetchBody(std::shared_ptr<HttpTransfer> transfer) : transfer(std::move(transfer)) {}
  // Unlike the request's close, this stops the exchange at any stage and drops bytes still
  // buffered.
  void close() override { transfer->cancel(); }

  std::shared_ptr<HttpTransfer> transfer;
};

std::string bad_config(std::string_view detail) {
  return commands::invalid_args("plugin:http|fetch", "clientConfig", detail);
}

// Checks method and header names. A space, colon or line break in either would change the
// structure of the request, so only letters, digits and these symbols pass, and an empty name
// fails. The loop reads unsigned char because std::isalnum is undefined for negative values.
bool is_token(std::string_view s) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!std::isalnum(c) && kSymbols.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// The scheme in front of ":" if the text starts with one (a URL such as
// "mailto:x" has a scheme although it has no authority).
std::string leading_scheme(std::string_view url) {
  // Looks only at the text up to the first colon: "mailto:x" gives "mailto", "1a:x" gives nothing
  // because a scheme starts with a letter. The result serves error messages for URLs that curl
  // could not parse.
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  for (unsigned char c : url.substr(0, colon)) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return text::ascii_lower(url.substr(0, colon));
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Browsers upper-case these methods whatever case the page wrote; others are sent as given.
std::string normalized_method(std::string_view method) {
  // "post" becomes "POST", while "patch" is not in the list and stays "patch". Later comparisons
  // with "GET", "HEAD" and "POST" count on this form.
  constexpr std::array<std::string_view, 6> kNormalized = {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"};
  std::string upper = text::ascii_lower(method);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto known : kNormalized) {
    if (upper == known) return upper;
  }
  return std::string(method);
}

std::string_view trim_http_whitespace(std::string_view s) {
  constexpr std::string_view kWhitespace = " \t\r\n";
  while (!s.empty() && kWhitespace.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && kWhitespace.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// Names are stored in lower case, and HttpTransfer::configure relies on it when it looks for
// "origin", "user-agent" and "accept". Order and repeated names are kept.
Result<HeaderList> read_headers(const json& config) {
  HeaderList headers;
  auto it = config.find("headers");
  if (it == config.end() || it->is_null()) return headers;
  if (!it->is_array()) return fail(bad_config("headers must be an array of [name, value] pairs"));
  for (const auto& pair : *it) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return fail(bad_config("headers must be an array of [name, value] pairs"));
    }
    std::string name = pair[0].get<std::string>();
    if (!is_token(name)) return fail("invalid header name: " + name);
    // A line break would start a header of the page's choosing.
    std::string value(trim_http_whitespace(pair[1].get<std::string>()));
    // The length 3 is given so that the NUL belongs to the set; without it the view would end in
    // front of it. Surrounding whitespace is already trimmed, so "a\r\n" passes as "a" while
    // "a\r\nb" is refused.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail("invalid header value for " + name);
    }
    // Dropped silently, but only after the checks above: a forbidden header with a malformed value
    // still fails the whole call.
    if (is_forbidden_request_header(name)) continue;
    headers.emplace_back(text::ascii_lower(name), std::move(value));
  }
  return headers;
}

// The body: `data`, a list of byte values, `dataText`, a text sent as its
// UTF-8 bytes, or `dataBase64`, bytes as base64 (a large body costs far less
// to pass as one string than as a list of numbers).
Result<std::optional<std::string>> read_body_bytes(const json& config) {
  // A null field counts as absent, but an empty text or an empty list is a body of zero bytes.
  // That difference matters in read_client_config, which refuses a GET or HEAD with a body even if
  // the body is empty.
  auto it = config.find("data");
  auto given = [&](const char* key) {
    auto field = config.find(key);
    return field != config.end() && !field->is_null();
  };
  if (int(given("data")) + int(given("dataText")) + int(given("dataBase64")) > 1) {
    return fail(bad_config("only one of data, dataText and dataBase64 can be given"));
  }
  if (given("dataText")) {
    const json& text = config.at("dataText");
    if (!text.is_string()) return fail(bad_config("dataText must be a string or null"));
    return std::optional<std::string>(text.get<std::string>());
  }
  if (given("dataBase64")) {
    const json& encoded = config.at("dataBase64");
    // A value that is not a string takes the same path as text that doesn't decode, so get_ref is
    // reached only for strings.
    auto bytes = encoded.is_string() ? text::base64_decode(encoded.get_ref<const std::string&>()) : std::nullopt;
    if (!bytes) return fail(bad_config("dataBase64 must be base64 text or null"));
    return std::optional<std::string>(std::move(*bytes));
  }
  if (it == config.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_array()) return fail(bad_config("data must be an array of bytes or null"));
  std::string bytes;
  bytes.reserve(it->size());
  for (const auto& b : *it) {
    // The range is tested on the 64-bit value before the cast; 256 would otherwise be cut to 0
    // without notice.
    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) {
      return fail(bad_config("data must be an array of bytes or null"));
    }
    bytes.push_back(static_cast<char>(b.get<int64_t>()));
  }
  return std::optional<std::string>(std::move(bytes));
}

// Tells absent from zero: a missing or null key gives an empty optional, 0 gives 0. For
// maxRedirections the first means the default limit and the second means no redirects are
// followed. The upper bound keeps the cast valid where long has 32 bits.
Result<std::optional<long>> read_count(const json& config, const char* key) {
  auto it = config.find(key);
  if (it == config.end() || it->is_null()) return std::optional<long>();
  if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > INT32_MAX) {
    return fail(bad_config(std::string(key) + " must be a non-negative integer"));
  }
  return std::optional<long>(static_cast<long>(it->get<int64_t>()));
}

// Checked against the 32-bit range before the cast, so that a larger number can't wrap round to
// the id of another resource.
Result<app::ResourceId> rid_arg(const app::ShellCall& call) {
  auto it = call.args.find("rid");
  if (it == call.args.end() || !it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > UINT32_MAX) {
    return fail(commands::invalid_args("plugin:http|" + call.command, "rid", "expected a resource id"));
  }
  return static_cast<app::ResourceId>(it->get<int64_t>());
}

json header_pairs(const HeaderList& headers) {
  json pairs = json::array();
  for (const auto& [name, value] : headers) pairs.push_back(json::array({name, value}));
  return pairs;
}

// A piece of the body as the page receives it: its bytes, then the marker.
}  // namespace

// The bytes "AB" become [65, 66, 0]. The cast to uint8_t keeps bytes above 127 from showing up as
// negative numbers where char is signed, and the marker comes last so the page can take it off the
// end.
json chunk_reply(const BodyChunk& chunk) {
  if (chunk.end) return json::array({1});
  json::array_t bytes;
  bytes.reserve(chunk.bytes.size() + 1);
  for (char c : chunk.bytes) bytes.emplace_back(static_cast<uint8_t>(c));
  bytes.emplace_back(0);
  return json(std::move(bytes));
}

bool is_forbidden_request_header(std::string_view name) {
  constexpr std::array<std::string_view, 17> kForbidden = {
      "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
      "connection", "content-length", "date", "dnt", "expect", "host", "referer", "set-cookie", "te", "trailer",
      "transfer-encoding", "upgrade", "via"};
  std::string lower = text::ascii_lower(name);
  if (text::starts_with(lower, "proxy-") || text::starts_with(lower, "sec-")) return true;
  for (auto forbidden : kForbidden) {
    if (lower == forbidden) return true;
  }
  return false;
}

// Parses, checks the scheme, normalizes, then matches the scope. Callers must request the returned
// string and not their input, because the scope decision was made on the returned form.
Result<std::string> checked_fetch_url(std::string_view url, const permissions::Grant& grant) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return fail(std::string("failed to initialize the URL parser"));
  std::string text(url);
  // The flag lets curl parse schemes it can't fetch, so that they reach the scheme check below and
  // are refused by name and not as a malformed URL.
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    // A text such as "mailto:x" has no host and may fail to parse; naming its scheme tells the
    // page more than a parser error.
    std::string scheme = leading_scheme(url);
    if (!scheme.empty() && !is_web_scheme(scheme)) return fail("scheme " + scheme + " not supported");
    return fail("invalid url " + text + ": " + curl_url_strerror(rc));
  }
  char* scheme_part = nullptr;
  char* full = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_part, 0);
  std::string scheme = text::ascii_lower(scheme_part ? scheme_part : "");
  curl_free(scheme_part);
  if (!is_web_scheme(scheme)) return fail("scheme " + scheme + " not supported");
  curl_url_get(parsed.get(), CURLUPART_URL, &full, 0);
  std::string normalized = full ? full : text;
  curl_free(full);
  // The scope is matched against the URL that will be requested.
  if (!permissions::url_in_scope(grant, normalized)) return fail("url not allowed on the configured scope: " + text);
  return normalized;
}

// Stops at the first problem, so the order of the checks decides which error the page sees.
// Nothing is sent and no curl transfer handle is created here.
Result<HttpRequestConfig> read_client_config(const json& config, const permissions::Grant& grant) {
  if (!config.is_object()) return fail(bad_config("expected an object"));
  auto method = config.find("method");
  auto url = config.find("url");
  if (method == config.end() || !method->is_string()) return fail(bad_config("method must be a string"));
  if (url == config.end() || !url->is_string()) return fail(bad_config("url must be a string"));
  HttpRequestConfig request;
  if (!is_token(method->get<std::string>())) return fail("invalid HTTP method: " + method->get<std::string>());
  request.method = normalized_method(method->get<std::string>());
  auto checked = checked_fetch_url(url->get<std::string>(), grant);
  if (!checked) return fail(checked.error());
  request.url = std::move(*checked);
  auto headers = read_headers(config);
  if (!headers) return fail(headers.error());
  request.headers = std::move(*headers);
  auto body = read_body_bytes(config);
  if (!body) return fail(body.error());
  request.body = std::move(*body);
  // Works on the normalized method, so "get" with a body is refused just as "GET" is.
  if (request.body && (request.method == "GET" || request.method == "HEAD")) {
    return fail("request with GET/HEAD method cannot have body");
  }
  auto connect_timeout = read_count(config, "connectTimeout");
  if (!connect_timeout) return fail(connect_timeout.error());
  request.connect_timeout_ms = *connect_timeout;
  auto max_redirections = read_count(config, "maxRedirections");
  if (!max_redirections) return fail(max_redirections.error());
  request.max_redirections = *max_redirections;
  return request;
}

HttpService::HttpService(app::ResourceTables& resources)
    : resources_(resources), transfers_(std::make_shared<TransferGroup>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

// stop_all returns only when the transfer threads have left, so no callback started on them can
// still use the resource tables afterwards.
HttpService::~HttpService() { transfers_->stop_all(); }

// fetch is handled apart because it is the one command without a rid. The others share a
// signature, and an unknown command is reported before its arguments are looked at.
void HttpService::handle(app::ShellCall call) {
  if (call.command == "fetch") return fetch(call);
  using Handler = void (HttpService::*)(app::ShellCall&, app::ResourceId);
  Handler handler = call.command == "fetch_send"          ? &HttpService::send
                    : call.command == "fetch_read_body"   ? &HttpService::read_body
                    : call.command == "fetch_cancel"      ? &HttpService::cancel
                    : call.command == "fetch_cancel_body" ? &HttpService::cancel_body
                                                          : nullptr;
  if (!handler) return call.reply(error("unknown command plugin:http|" + call.command));
  auto rid = rid_arg(call);
  if (!rid) return call.reply(error(rid.error()));
  (this->*handler)(call, *rid);
}

void HttpService::fetch(app::ShellCall& call) {
  auto config = call.args.find("clientConfig");
  if (config == call.args.end()) return call.reply(error(bad_config("missing required key clientConfig")));
  auto request = read_client_config(*config, call.grant);
  if (!request) return call.reply(error(request.error()));
  auto transfer = HttpTransfer::create(std::move(*request));
  if (!transfer) return call.reply(error(transfer.error()));
  // Only prepares: the network is not touched until fetch_send arrives with this id.
  call.reply(json(resources_.add(call.caller, std::make_shared<FetchRequest>(std::move(*transfer)))));
}

void HttpService::send(app::ShellCall& call, app::ResourceId rid) {
  auto request = resources_.get<FetchRequest>(call.caller, rid);
  if (!request) return call.reply(error(request.error()));
  if ((*request)->sent.exchange(true)) return call.reply(error("request " + std::to_string(rid) + " was already sent"));
  auto transfer = (*request)->transfer;
  // The transfer stores this callback, so it holds the transfer weakly; a strong reference would
  // make the transfer keep itself alive. call.reply is moved in, which means the call can't be
  // answered from here on except through the callback.
  auto on_head = [&resources = resources_, weak = std::weak_ptr<HttpTransfer>(transfer), label = call.caller, rid,
                  reply = std::move(call.reply)](Result<HttpResponseHead> head) {
    (void)resources.close(label, rid);  // sent: the request's part is over either way
    auto live = weak.lock();
    if (!head || !live) return reply(error(head ? std::string("request canceled") : head.error()));
    // The body resource now holds the transfer, so buffered bytes stay readable after the
    // exchange's thread has ended.
    app::ResourceId body = resources.add(label, std::make_shared<FetchBody>(std::move(live)));
    reply(json{{"status", head->status},
               {"statusText", head->status_text},
               {"url", head->url},
               {"headers", header_pairs(head->headers)},
               {"rid", body}});
  };
  transfer->start(transfers_, std::move(on_head));
}

// The callback runs inside read if data, an error or the end is already there, otherwise later on
// the transfer's thread. Its close leads back into HttpTransfer::cancel, which takes the
// transfer's mutex; this works because the transfer runs callbacks after unlocking.
void HttpService::read_body(app::ShellCall& call, app::ResourceId rid) {
  auto body = resources_.get<FetchBody>(call.caller, rid);
  if (!body) return call.reply(error(body.error()));
  (*body)->transfer->read([&resources = resources_, label = call.caller, rid,
                           reply = std::move(call.reply)](Result<BodyChunk> chunk) {
    // The end or a failure frees the body; the page reads no further.
    if (!chunk || chunk->end) (void)resources.close(label, rid);
    reply(chunk ? CommandResult(chunk_reply(*chunk)) : error(chunk.error()));
  });
}

// The resource is left in place. A pending fetch_send gets the failure and its callback closes the
// request; one sent after the cancel fails in the same way. Once the head is in, cancel_request
// changes nothing.
void HttpService::cancel(app::ShellCall& call, app::ResourceId rid) {
  auto request = resources_.get<FetchRequest>(call.caller, rid);
  if (!request) return call.reply(error(request.error()));
  (*request)->transfer->cancel_request();
  call.reply(json(nullptr));
}

// The lookup as FetchBody comes first, so an id that doesn't fit is answered with an error before
// anything is closed.
void HttpService::cancel_body(app::ShellCall& call, app::ResourceId rid) {
  auto body = resources_.get<FetchBody>(call.caller, rid);
  if (!body) return call.reply(error(body.error()));
  (void)resources_.close(call.caller, rid);
  call.reply(json(nullptr));
}

}  // namespace velnor::services
