/*
 * Reads the server's settings, builds the state that requests share and holds the checks the
 * routes apply to a request. Settings are read member by member, and writing a token keeps the
 * other stored members. The checks cover host, origin, bearer token and requests per second, and
 * LogBudget limits log lines for callers without the token. The token is read under its own lock,
 * the log budget has a mutex, and the rate windows use atomics.
 */
#include "plugins/local_command_server/server_state.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "net/url.h"
#include "store/settings_read.h"
#include "support/text.h"

namespace velnor::plugins::local_command {
namespace {

// The product web site's hosts (with and without www), fixed at build time.
constexpr std::string_view kProductSiteHosts[] = {"velnor.invalid", "www.velnor.invalid"};
// The scheme of the pages of the program's own windows.
constexpr std::string_view kAppScheme = "velnor";

// The pointer refers into object, so it is valid only while object lives unchanged.
const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<uint64_t> non_negative_integer(const json* value) {
  if (!value) return std::nullopt;
  // Unsigned values are read first because one above the signed 64-bit maximum would not survive
  // the signed read below. Negative numbers and fractions such as 3.5 give no value.
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer() && value->get<int64_t>() >= 0) return static_cast<uint64_t>(value->get<int64_t>());
  return std::nullopt;
}

uint64_t wall_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

// Tab and 0x20 to 0x7e pass; other control characters and the bytes of non-ASCII text do not. An
// empty string passes, so callers that need content test for that themselves.
bool is_visible_ascii_or_blank(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return false;
  }
  return true;
}

}  // namespace

// A missing or unusable member leaves that field at its ServerConfig default without affecting the
// others. With port 70000 and timeout 5, the port stays at its default and the timeout becomes 5.
ServerConfig read_server_config(const std::optional<json>& stored) {
  json object = stored && stored->is_object() ? *stored : json::object();
  ServerConfig config;
  if (const json* enabled = member(object, "enabled"); enabled && enabled->is_boolean()) {
    config.enabled = enabled->get<bool>();
  }
  // 0 would bind a random port and anything above 65,535 would wrap.
  if (auto port = non_negative_integer(member(object, "port")); port && *port >= 1 && *port <= 65'535) {
    config.port = static_cast<uint16_t>(*port);
  }
  if (auto timeout = non_negative_integer(member(object, "timeout"))) {
    // Too large a timeout is lowered to the maximum, unlike a port out of range, which is ignored.
    // Zero is accepted.
    config.timeout_secs = std::min(*timeout, kMaxTimeoutSecs);
  }
  if (const json* token = member(object, "token"); token && token->is_string() && !token->get<std::string>().empty()) {
    config.token = token->get<std::string>();
  }
  if (const json* diagnostic = member(object, "diagnosticCommandsEnabled"); diagnostic && diagnostic->is_boolean()) {
    config.diagnostic_commands_enabled = diagnostic->get<bool>();
  }
  return config;
}

json with_token(const std::optional<json>& stored, const std::string& token) {
  json object = stored && stored->is_object() ? *stored : json::object();
  object["token"] = token;
  return object;
}

json with_token_stored(const json& file, const std::string& token) {
  std::optional<json> visible = settings::read_store_key(file, kSettingsKey);
  auto stored = file.is_object() ? file.find(kSettingsKey) : file.end();
  // True only if the raw entry carries the envelope marker and the settings reader returns
  // something different from it, which shows that the reader unwraps it. The token then goes
  // inside value and the envelope's other members are kept; otherwise it goes straight into the
  // settings object.
  bool counting_envelope = stored != file.end() && visible && *stored != *visible && stored->is_object() &&
                           stored->contains("__velnorStoreEnvelope");
  if (!counting_envelope) return with_token(visible, token);
  json envelope = *stored;
  envelope["value"] = with_token(visible, token);
  return envelope;
}

LogBudget::Admission LogBudget::admit(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  // An interval starts with the first request after the previous one has ended, not on a fixed
  // grid. The held-back count is not reset here; only take_summary clears it, so no held-back
  // request goes uncounted.
  if (now - interval_start_ >= kInterval) {
    interval_start_ = now;
    written_ = 0;
  }
  if (written_ < kLinesPerInterval) {
    ++written_;
    return {};
  }
  ++held_back_;
  // Only the first request held back gets a due time. Whoever receives it must call take_summary,
  // because until then no further summary is scheduled.
  if (summary_pending_) return {false, std::nullopt};
  summary_pending_ = true;
  return {false, interval_start_ + kInterval};
}

std::optional<std::string> LogBudget::take_summary() {
  std::lock_guard lock(mutex_);
  summary_pending_ = false;
  if (held_back_ == 0) return std::nullopt;
  uint64_t held = std::exchange(held_back_, 0);
  return "[LocalCommandHttp] " + std::to_string(held) +
         " more requests without the token were answered and not logged one by one";
}

// Returns a copy so that the comparison runs without the lock, even if the token is replaced
// meanwhile.
std::string ServerState::token_copy() const {
  std::shared_lock lock(*token_lock);
  return *token;
}

ServerState make_server_state(app::AppHandle* app, const bus::LocalCommandCatalogState& catalog,
                              std::shared_ptr<bus::CommandBusAuthState> auth, const ServerConfig& config,
                              std::string token) {
  ServerState state;
  state.app = app;
  state.catalog_lock = catalog.lock;
  state.catalog = catalog.commands;
  state.commands_updated_at_ms = catalog.commands_updated_at_ms;
  state.auth = std::move(auth);
  *state.token = std::move(token);
  state.timeout_secs = config.timeout_secs;
  state.port = config.port;
  state.started_at_ms = unix_now_ms();
  state.visibility = bus::Visibility{false, config.diagnostic_commands_enabled};
  // The rate limiter reads time through this member, so another clock can be put in its place.
  state.unix_seconds = wall_seconds;
  return state;
}

bool check_rate_limit(const ServerState& state, RateBudget budget) {
  RateWindow& window = budget == RateBudget::Token ? *state.token_rate : *state.open_rate;
  uint64_t now = state.unix_seconds();
  // A new second starts at 1 because this request counts. fetch_add returns the count before
  // adding, so with a limit of N the requests that read 1 to N-1 pass and the one that reads N is
  // refused. Testing for a difference also opens a new window when the clock is set back.
  if (now != window.second.load()) {
    window.second.store(now);
    window.count.store(1);
    return true;
  }
  return window.count.fetch_add(1) < kRateLimitPerSec;
}

bool carries_token(const ServerState& state, const HttpRequest& request) {
  // Passing true forces the comparison even for commands that need no token, where the check would
  // otherwise stop at NotRequired.
  return check_bearer_token(state, request, true).outcome == AuthOutcome::Valid;
}

bool is_allowed_host(const HttpRequest& request, uint16_t port) {
  const std::string* host = request.header("Host");
  if (!host) return false;
  std::string name = text::ascii_lower(*host);
  std::string suffix = ":" + std::to_string(port);
  // Clients leave out the scheme's own port.
  if (port == 80 && (name == "127.0.0.1" || name == "localhost")) return true;
  // The whole header must match, port included: on port 4000, LOCALHOST:4000 passes after
  // lowercasing, while localhost alone or localhost:4001 does not.
  return name == "127.0.0.1" + suffix || name == "localhost" + suffix;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  // The length is not secret (a v4 uuid); the content is compared in full.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are collected with OR instead of returning at the first one, so the time taken
  // does not tell how many leading characters match.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

BearerCheck check_bearer_token(const ServerState& state, const HttpRequest& request, bool requires_auth) {
  if (!requires_auth) return {AuthOutcome::NotRequired};
  std::string token = state.token_copy();
  const std::string* header = request.header("Authorization");
  // The scheme is matched exactly, with its capital B and one space, seven characters in all.
  // Anything else counts as Missing and leads to 401; a well-formed header with the wrong token is
  // Invalid and leads to 403. The rest is not trimmed, so a second space makes the token wrong.
  if (!header || header->empty() || !is_visible_ascii_or_blank(*header) || header->size() < 7 ||
      header->compare(0, 7, "Bearer ") != 0) {
    return {AuthOutcome::Missing};
  }
  return {constant_time_equals(std::string_view(*header).substr(7), token) ? AuthOutcome::Valid : AuthOutcome::Invalid};
}

bool is_allowed_origin(std::string_view origin) {
  if (!is_visible_ascii_or_blank(origin)) return false;
  auto url = net::parse_url(origin);
  if (!url) return false;
  if (url->scheme != "http" && url->scheme != "https" && url->scheme != kAppScheme) return false;
  if (!url->host || url->host->empty()) return false;
  std::string host = text::ascii_lower(*url->host);
  // Local hosts are accepted on any port and with each of the three schemes. The leading dot
  // matters: app.localhost passes, mylocalhost does not.
  if (host == "localhost" || host == "127.0.0.1" || host == "[::1]" || text::ends_with(host, ".localhost")) return true;
  // The product site's hosts count only over https, so the same host over http is refused.
  if (url->scheme != "https") return false;
  for (auto site : kProductSiteHosts) {
    if (host == site) return true;
  }
  return false;
}

}  // namespace velnor::plugins::local_command
