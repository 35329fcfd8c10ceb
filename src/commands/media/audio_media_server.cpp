/*
 * Relays remote audio to local players through an HTTP server bound to 127.0.0.1. A request with
 * the right token and a known session id goes from handle_extension_audio to
 * fetch_playable_upstream, which sends one hop after another through send_hop, and the accepted
 * answer is streamed out by proxied_audio_response. The session state is shared with the rest of
 * the program, and binding stores the chosen port in it. bind must succeed before serve, which
 * blocks its thread until stop is called or listening fails.
 */
#include "commands/media/audio_media_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "commands/extension_http/http_errors.h"
#include "commands/media/audio_upstream.h"
#include "logging/logging.h"
#include "support/text.h"

namespace velnor::media {
namespace {

using net::ExtensionNetworkError;

constexpr std::string_view kSessionNotFound = "Audio media session not found";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
// Each streaming answer holds a worker while the element reads it.
constexpr size_t kServerThreads = 32;
// The group takes a single path segment without a slash; handle_extension_audio reads it as the
// session id.
constexpr const char* kAudioRoute = R"(/extension-audio/([^/]+))";
// Stands for "no type" until the response is written: the server would
// otherwise give an untyped body text/plain.
constexpr std::string_view kUntypedMarker = "application/x-velnor-untyped";
// An element that has buffered enough stops reading for a while.
constexpr time_t kWriteTimeoutSeconds = 120;

// Names are compared exactly, and callers pass them in lower case, so the list must hold
// lower-case names to match. Of repeated headers the first one wins.
std::optional<std::string> first_header(const services::HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Visible ASCII and tabs only, as a header value must be to be read as text.
bool is_visible_ascii(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::string status_text(long status) {
  auto reason = extension_http::standard_reason_phrase(status);
  // A code without a known phrase still gives readable text, such as "599 <unknown status code>".
  return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

// What the log lines say about a request: scheme, host and whether a range was asked for. The path
// and query of the URL are not among these fields.
struct LogContext {
  std::string scheme;
  std::string host;
  bool has_range = false;

  static LogContext of(const net::Url& url, bool has_range) {
    std::string host = url.host && !url.host->empty() ? *url.host : "unknown";
    return {url.scheme, std::move(host), has_range};
  }
  std::string fields() const {
    return "scheme=" + scheme + " host=" + host + " has_range=" + (has_range ? "true" : "false");
  }
};

int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

void plain_text_error_response(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_content(std::string(message), std::string(kPlainText));
}

// A head with a status, or the failure that ends the request.
using HopResult = Result<UpstreamReply, ExtensionNetworkError>;

// One hop: the default client, then once more on HTTP/1 only when the first could not send.
HopResult send_hop(const ExtensionAudioMediaState& state, const net::Url& url, const std::optional<std::string>& range) {
  auto log_context = LogContext::of(url, range.has_value());
  std::string href = url.href();
  auto started = std::chrono::steady_clock::now();
  auto first = send_audio_upstream_request(state.client(), href, range, state.transfers());
  // Any answer with a head counts as sent, even an error status, so the HTTP/1 client is tried
  // only when no head arrived.
  if (first) return std::move(*first);
  std::string first_error = first.error();
  log::warn(kAudioLogTarget, "[audio-media] upstream request failed attempt=auto result=send-error " +
                                 log_context.fields() + " elapsed_ms=" + std::to_string(elapsed_ms(started)) +
                                 " error=" + first_error);
  // Restarted so that the second attempt logs its own time and not the sum of both.
  started = std::chrono::steady_clock::now();
  auto second = send_audio_upstream_request(state.http1_client(), href, range, state.transfers());
  if (!second) {
    log::warn(kAudioLogTarget, "[audio-media] upstream request failed attempt=http1-only result=send-error " +
                                   log_context.fields() + " elapsed_ms=" + std::to_string(elapsed_ms(started)) +
                                   " error=" + second.error());
    // The caller gets the first client's error even though both failed; the second one appears
    // only in the log.
    return Err{net::extension_error_from_message("Audio request failed: " + first_error)};
  }
  log::info(kAudioLogTarget, "[audio-media] upstream request completed attempt=http1-only result=response " +
                                 log_context.fields() + " status=" + status_text(second->head.status) +
                                 " elapsed_ms=" + std::to_string(elapsed_ms(started)));
  return std::move(*second);
}

// Follows redirects (each target checked) up to the first 2xx answer whose type is playable.
HopResult fetch_playable_upstream(const ExtensionAudioMediaState& state, const AudioMediaSessionSnapshot& session,
                                  const std::optional<std::string>& range) {
  auto initial = net::parse_url(session.url);
  if (!initial) {
    return Err{net::extension_error_from_message("Invalid audio URL: " + std::string(net::url_error_text(initial.error())))};
  }
  // Permission is checked before anything is sent. The error takes the first URL and the refused
  // one, which are the same here.
  if (!net::is_network_url_allowed(*initial, session.network_access)) {
    return Err{net::network_permission_blocked_error(net::kInitialUrlNotAllowed, *initial, *initial)};
  }
  net::Url current = *initial;
  // The loop has no bound of its own and ends by returning. hop counts the redirects followed so
  // far.
  for (int hop = 0;; ++hop) {
    // A bad Range value is refused before the first request goes out, but after the permission
    // check, so a forbidden URL is reported as such first.
    if (range && !is_visible_ascii(*range)) {
      return Err{net::extension_error_from_message("Invalid audio Range header: failed to convert header to a str")};
    }
    auto reply = send_hop(state, current, range);
    if (!reply) return reply;
    long status = reply->head.status;
    if (status >= 300 && status <= 399) {
      // The body of a redirect is not wanted, so its transfer is ended before the target is
      // examined. The other refusals in this loop cancel theirs too.
      reply->transfer->cancel();
      // The first request is hop 0, so a limit of 2 would allow three requests: hops 0 and 1 may
      // redirect, and a redirect from hop 2 fails.
      if (hop == kMaxAudioRedirects) return Err{net::extension_error_from_message("Audio request failed: too many redirects")};
      auto location = first_header(reply->head.headers, "location");
      if (!location) return Err{net::extension_error_from_message("Audio redirect missing Location header")};
      if (!is_visible_ascii(*location)) {
        return Err{net::extension_error_from_message(
            "Invalid audio redirect Location header: failed to convert header to a str")};
      }
      // A relative target is resolved against the URL that sent it, not the first one: "2.mp3"
      // received from the path /x/1.mp3 leads to /x/2.mp3.
      auto target = net::parse_url(*location, &current);
      if (!target) {
        return Err{net::extension_error_from_message("Invalid audio redirect URL: " +
                                                     std::string(net::url_error_text(target.error())))};
      }
      // Each target needs permission of its own, so an allowed URL cannot lead to a host the
      // session may not reach. The error carries the first URL and the refused target.
      if (!net::is_network_url_allowed(*target, session.network_access)) {
        return Err{net::network_permission_blocked_error(net::kRedirectUrlNotAllowed, *initial, *target)};
      }
      current = std::move(*target);
      continue;
    }
    auto log_context = LogContext::of(current, range.has_value());
    if (status < 200 || status > 299) {
      reply->transfer->cancel();
      log::warn(kAudioLogTarget, "[audio-media] upstream request rejected result=http-status " + log_context.fields() +
                                     " status=" + status_text(status));
      return Err{net::extension_error_from_message("Audio request failed: HTTP " + status_text(status))};
    }
    auto raw_type = first_header(reply->head.headers, "content-type");
    std::optional<std::string> content_type;
    // A type that is not readable text is treated as missing, and a missing type counts as
    // playable.
    if (raw_type && is_visible_ascii(*raw_type)) content_type = raw_type;
    // A refusal implies that a type is present, which is why content_type can be dereferenced in
    // this branch.
    if (!is_playable_content_type(content_type)) {
      reply->transfer->cancel();
      log::warn(kAudioLogTarget, "[audio-media] upstream request rejected result=content-type " + log_context.fields() +
                                     " content_type=" + *content_type);
      return Err{net::extension_error_from_message("Audio URL did not return playable content: Content-Type " +
                                                   *content_type)};
    }
    return reply;
  }
}

std::optional<size_t> parse_length(const std::optional<std::string>& text) {
  // Eighteen digits stay below 10^18 and fit a 64-bit size_t, so the sum below cannot overflow.
  // Longer, empty or non-digit text gives no length, and the answer is then sent in chunks.
  if (!text || text->empty() || text->size() > 18) return std::nullopt;
  size_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

void proxied_audio_response(const httplib::Request& req, httplib::Response& res, UpstreamReply reply) {
  const auto& headers = reply.head.headers;
  // The upstream status is passed on, so a 206 stays a 206 together with its content-range.
  res.status = static_cast<int>(reply.head.status);
  res.set_header("access-control-allow-origin", "*");
  res.set_header("cache-control", "no-store");
  // The server gives every body a type, text/plain when none is set: an
  // untyped upstream body is marked here and goes on without one (the type
  // is taken off after routing, see the server's post-routing handler).
  auto upstream_type = first_header(headers, "content-type");
  std::string content_type = upstream_type.value_or(std::string(kUntypedMarker));
  auto content_length = first_header(headers, "content-length");
  // Copied only when the upstream sent them, so the player sees the upstream's own account of
  // range support.
  for (std::string_view name : {"content-range", "accept-ranges"}) {
    if (auto value = first_header(headers, name)) res.set_header(std::string(name), *value);
  }
  // The upstream has applied the range already: the server must not cut the
  // body a second time (the request object is the server's own, not const).
  const_cast<httplib::Request&>(req).ranges.clear();

  // Shared by the provider and the releaser, so the pump lives as long as the response holds
  // either. The releaser drops it when the library is done with the body, whether that went well
  // or not.
  auto pump = std::make_shared<AudioBodyPump>(reply.transfer);
  auto releaser = [pump](bool) { pump->drop(); };
  auto length = parse_length(content_length);
  // An empty body gets no provider and therefore no releaser, so the pump is dropped here
  // directly.
  if (length && *length == 0) {
    pump->drop();
    res.set_content(std::string(), content_type);
  } else if (length) {
    // The server writes content-length itself for a sized body.
    res.set_content_provider(
        *length, content_type,
        [pump](size_t, size_t, httplib::DataSink& sink) {
          // One item is written per call, and the library calls again until the announced length
          // is reached. The offset is ignored because the pump only moves forward.
          auto item = pump->next();
          if (item.kind != AudioBodyItem::Kind::Bytes) return false;  // ended short, or failed
          return sink.write(item.bytes.data(), item.bytes.size());
        },
        releaser);
  } else {
    res.set_chunked_content_provider(
        content_type,
        [pump](size_t, httplib::DataSink& sink) {
          auto item = pump->next();
          // Only a proper end calls done, which writes the closing chunk. A failure returns false
          // instead, so the player sees a broken transfer and not a complete but short one.
          if (item.kind == AudioBodyItem::Kind::End) {
            sink.done();
            return true;
          }
          if (item.kind == AudioBodyItem::Kind::Error) return false;
          return sink.write(item.bytes.data(), item.bytes.size());
        },
        releaser);
  }
}

void handle_extension_audio(ExtensionAudioMediaState& state, const platform::Clock& clock,
                            const httplib::Request& req, httplib::Response& res) {
  // A missing token and a repeated one are both answered with 400, before any value is compared.
  if (req.get_param_value_count("token") != 1) {
    return plain_text_error_response(res, 400, "Failed to deserialize query string: expected one `token`");
  }
  // Checked before the session is looked up. A wrong token and an unknown id get the same 404
  // text, so the answer does not tell them apart.
  if (req.get_param_value("token") != state.access_token()) {
    return plain_text_error_response(res, 404, kSessionNotFound);
  }
  std::string id = req.matches[1];
  auto session = state.lookup_audio_session(id, clock.monotonic_ms());
  if (!session) return plain_text_error_response(res, 404, kSessionNotFound);
  std::optional<std::string> range;
  if (req.has_header("range")) range = req.get_header_value("range");

  auto upstream = fetch_playable_upstream(state, *session, range);
  if (!upstream) {
    const ExtensionNetworkError& failure = upstream.error();
    std::string text = failure.text();
    // The failure is also stored with the session, so its full kind is kept there while the player
    // receives only a status and text.
    state.record_audio_session_error(id, failure);
    // A refused permission is 403; other failures concern the upstream and become 502.
    int status = failure.kind == ExtensionNetworkError::Kind::NetworkPermissionBlocked ? 403 : 502;
    return plain_text_error_response(res, status, text);
  }
  proxied_audio_response(req, res, std::move(*upstream));
}

void no_port_sharing(socket_t sock) {
  int yes = 1;
  // The library's default also sets SO_REUSEPORT, with which a second bind would share the port.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace

bool is_playable_content_type(const std::optional<std::string>& content_type) {
  // An answer without a type is let through, since there is nothing to judge it by.
  if (!content_type) return true;
  std::string_view value = *content_type;
  // Parameters are cut off before the comparison: "Audio/MPEG; x=1" becomes "audio/mpeg". Without
  // a semicolon find gives npos and the whole value is kept.
  value = value.substr(0, value.find(';'));
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
  std::string type = text::ascii_lower(value);
  return text::starts_with(type, "audio/") || type == "application/octet-stream" || type == "binary/octet-stream";
}

AudioMediaServer::AudioMediaServer(std::shared_ptr<ExtensionAudioMediaState> state, const platform::Clock& clock)
    : state_(std::move(state)), clock_(clock), server_(std::make_unique<httplib::Server>()) {}

// Destroying the server also stops it, which can wait up to the ten-second limit in stop().
AudioMediaServer::~AudioMediaServer() { stop(); }

Result<std::unique_ptr<AudioMediaServer>> AudioMediaServer::bind(std::shared_ptr<ExtensionAudioMediaState> state,
                                                                 const platform::Clock& clock) {
  std::unique_ptr<AudioMediaServer> server(new AudioMediaServer(std::move(state), clock));
  auto& http = *server->server_;
  // The library takes ownership of the pool this factory returns.
  http.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  http.set_socket_options(no_port_sharing);
  http.set_tcp_nodelay(true);
  http.set_write_timeout(kWriteTimeoutSeconds);
  // The routes keep a plain pointer. It stays valid when the unique_ptr is moved, because the
  // object itself does not move, and the routes belong to the server_ it owns.
  auto* self = server.get();
  http.Get(kAudioRoute, [self](const httplib::Request& req, httplib::Response& res) {
    handle_extension_audio(*self->state_, self->clock_, req, res);
  });
  // The route serves GET (and so HEAD) only: other methods on it are refused.
  const auto not_allowed = [](const httplib::Request&, httplib::Response& res) {
    res.status = 405;
    res.set_header("allow", "GET, HEAD");
  };
  http.Post(kAudioRoute, not_allowed);
  http.Put(kAudioRoute, not_allowed);
  http.Patch(kAudioRoute, not_allowed);
  http.Delete(kAudioRoute, not_allowed);
  http.Options(kAudioRoute, not_allowed);
  http.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    // Only the marker is removed; a type the upstream really sent differs from it and stays.
    if (res.get_header_value("Content-Type") == kUntypedMarker) res.headers.erase("Content-Type");
  });
  // Cleared so that a value found after a failed bind does not come from an earlier, unrelated
  // call.
  errno = 0;
  int port = http.bind_to_any_port("127.0.0.1");
  if (port < 0) {
    return fail("Failed to bind audio media server: " + std::string(errno ? std::strerror(errno) : "bind failed"));
  }
  if (port == 0 || port > 65535) return fail("Failed to read audio media server address: no port was bound");
  server->port_ = static_cast<uint16_t>(port);
  // Stored after the failure returns, so a bind that fails leaves the port in the shared state as
  // it was.
  server->state_->set_audio_server_port(server->port_);
  return server;
}

Outcome<> AudioMediaServer::serve() {
  // While this is false stop() does not wait; once it is raised, stop() repeats its request until
  // finished_ is set or time runs out.
  started_ = true;
  if (stopping_) return ok_status();
  bool listened = server_->listen_after_bind();
  finished_ = true;
  // Listening that ends after stop() was called is a normal end, so it is an error only when no
  // stop was asked for.
  if (!listened && !stopping_) return fail("Audio media server stopped: listening failed");
  return ok_status();
}

void AudioMediaServer::stop() {
  // Set before the library is told to stop, so serve() can tell a requested end from a failure.
  stopping_ = true;
  // The server ignores a stop that comes before it has begun to listen: ask
  // again until serving has ended (or never began).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    server_->stop();
    if (!started_ || finished_ || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Blocks its thread for as long as the server runs. Failures are only logged: the caller gets no
// result, and without a bound port the state keeps its earlier port value.
void run_audio_media_server(std::shared_ptr<ExtensionAudioMediaState> state, const platform::Clock& clock) {
  auto server = AudioMediaServer::bind(std::move(state), clock);
  if (!server) {
    log::error(log::kRootTarget, "[audio-media] failed to start: " + server.error());
    return;
  }
  log::info(kAudioLogTarget, "[audio-media] server started port=" + std::to_string((*server)->port()));
  if (auto served = (*server)->serve(); !served) {
    log::error(log::kRootTarget, "[audio-media] failed to start: " + served.error());
  }
}

// The thread shares ownership of the state but holds the clock by reference, so the clock must
// outlive it. It is detached and no handle to the server is returned, so the caller can neither
// join it nor call stop() on it.
void start_audio_media_server(std::shared_ptr<ExtensionAudioMediaState> state, const platform::Clock& clock) {
  std::thread([state = std::move(state), &clock]() mutable { run_audio_media_server(std::move(state), clock); })
      .detach();
}

}  // namespace velnor::media
