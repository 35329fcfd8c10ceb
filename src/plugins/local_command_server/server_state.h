// The loopback command server's settings (`localCommand.server`), the state
// every route receives, and the request gate of the protected routes: the
// per-second rate window, the bearer check and the origin rule of CORS.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <asio/io_context.hpp>

#include "commands/bus/command_bus_states.h"
#include "commands/bus/command_catalog.h"
#include "plugins/local_command_server/envelopes.h"
#include "plugins/local_command_server/http_message.h"
#include "plugins/local_command_server/operation_store.h"
#include "support/json.h"

namespace velnor::app {
class AppHandle;
}

namespace velnor::plugins::local_command {

inline constexpr std::string_view kSettingsKey = "localCommand.server";
inline constexpr uint16_t kDefaultPort = 7084;
inline constexpr uint64_t kDefaultTimeoutSecs = 30;
// Longer waits are taken as this (a day): a larger count of seconds would
// overflow the clock and time every request out at once.
inline constexpr uint64_t kMaxTimeoutSecs = 86'400;
inline constexpr uint64_t kRateLimitPerSec = 10;
inline constexpr std::string_view kServerName = "local-command-http";

struct ServerConfig {
  bool enabled = true;
  uint16_t port = kDefaultPort;
  uint64_t timeout_secs = kDefaultTimeoutSecs;
  std::optional<std::string> token;  // only a non-empty string
  bool diagnostic_commands_enabled = false;
};

// Reads the key's visible value (the settings read rule applied): a
// non-object counts as an empty object.
ServerConfig read_server_config(const std::optional<json>& stored);
// The visible object (or an empty one) with `token` set, every other member kept.
json with_token(const std::optional<json>& stored, const std::string& token);
// The key's stored form with the token added where the read rule finds it:
// inside the value of a counting envelope, else on a plain object.
json with_token_stored(const json& file, const std::string& token);

// One window of the per-second rate limit.
struct RateWindow {
  std::atomic<uint64_t> second{0};
  std::atomic<uint64_t> count{0};
};

// Which budget a request is counted on: callers that showed the token, or
// the others, so that the others cannot use up the token holder's budget.
enum class RateBudget { Token, Open };

// Log lines that callers without the token make the server write: a few per
// interval, then one summary line for the rest of that interval, so that no
// local program can rotate the user's log away.
class LogBudget {
 public:
  static constexpr size_t kLinesPerInterval = 20;
  static constexpr std::chrono::seconds kInterval{10};

  struct Admission {
    bool write = true;
    // The first line held back in its interval: when the summary is due.
    std::optional<std::chrono::steady_clock::time_point> summary_due;
  };
  Admission admit(std::chrono::steady_clock::time_point now);
  // The summary line of the lines held back since the last one; nullopt when none were.
  std::optional<std::string> take_summary();

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point interval_start_{};
  size_t written_ = 0;
  uint64_t held_back_ = 0;
  bool summary_pending_ = false;
};

struct ServerState {
  app::AppHandle* app = nullptr;
  std::shared_ptr<std::shared_mutex> catalog_lock;
  std::shared_ptr<std::vector<bus::CommandInfo>> catalog;
  std::shared_ptr<std::atomic<uint64_t>> commands_updated_at_ms;
  std::shared_ptr<bus::CommandBusAuthState> auth;
  std::shared_ptr<OperationStore> operations = std::make_shared<OperationStore>();
  std::shared_ptr<std::shared_mutex> token_lock = std::make_shared<std::shared_mutex>();
  std::shared_ptr<std::string> token = std::make_shared<std::string>();
  std::shared_ptr<RateWindow> token_rate = std::make_shared<RateWindow>();
  std::shared_ptr<RateWindow> open_rate = std::make_shared<RateWindow>();
  std::shared_ptr<LogBudget> open_log = std::make_shared<LogBudget>();
  uint64_t timeout_secs = kDefaultTimeoutSecs;
  // The listening port: a request must name it in its Host header.
  uint16_t port = kDefaultPort;
  // Per request (each request works on its own copy): whether its audit
  // line is written; callers without the token are on the log budget.
  bool audited = true;
  uint64_t started_at_ms = 0;
  bus::Visibility visibility;
  // Seconds since the epoch; replaceable so that tests can hold a second.
  std::function<uint64_t()> unix_seconds;
  asio::io_context* io = nullptr;  // timers of waits and streams

  std::string token_copy() const;
};

// Builds the state over a catalogue and proof maps (the app handle may be null in tests).
ServerState make_server_state(app::AppHandle* app, const bus::LocalCommandCatalogState& catalog,
                              std::shared_ptr<bus::CommandBusAuthState> auth, const ServerConfig& config,
                              std::string token);

// True while the request may pass its budget's window of the current second.
bool check_rate_limit(const ServerState& state, RateBudget budget = RateBudget::Token);

// True when the request carries "Bearer " and the server's token, whether or
// not its route asks for one.
bool carries_token(const ServerState& state, const HttpRequest& request);

// True when the Host header names this server: 127.0.0.1 or localhost with
// the listening port. Anything else may be a page of another site whose
// name was made to point at 127.0.0.1.
bool is_allowed_host(const HttpRequest& request, uint16_t port);

struct BearerCheck {
  AuthOutcome outcome;
  bool passed() const { return outcome == AuthOutcome::NotRequired || outcome == AuthOutcome::Valid; }
};
BearerCheck check_bearer_token(const ServerState& state, const HttpRequest& request, bool requires_auth);
// Compares without leaking where the texts differ.
bool constant_time_equals(std::string_view a, std::string_view b);

// Origins whose pages may read the answers.
bool is_allowed_origin(std::string_view origin);

}  // namespace velnor::plugins::local_command
