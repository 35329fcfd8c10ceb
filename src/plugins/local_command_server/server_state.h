// The loopback command server's settings (`localCommand.server`), the state
// every route receives, and the request gate of the protected routes: the
// per-second rate window, the bearer check and the origin rule of CORS.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <functional>

#include <asio/io_context.hpp>
#include <string>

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
inline constexpr uint64_t kRateLimitPerSec = 10;
inline constexpr std::string_view kServerName = "local-command-http";

struct ServerConfig {
  bool enabled = true;
  uint16_t port = kDefaultPort;
  uint64_t timeout_secs = kDefaultTimeoutSecs;
  std::optional<std::string> token;  // only a non-empty string
  bool diagnostic_commands_enabled = false;
};

// Reads the stored value as it is: a non-object counts as an empty object.
ServerConfig read_server_config(const std::optional<json>& stored);
// The stored object (or an empty one) with `token` set, every other member kept.
json with_token(const std::optional<json>& stored, const std::string& token);

struct ServerState {
  app::AppHandle* app = nullptr;
  std::shared_ptr<std::shared_mutex> catalog_lock;
  std::shared_ptr<std::vector<bus::CommandInfo>> catalog;
  std::shared_ptr<std::atomic<uint64_t>> commands_updated_at_ms;
  std::shared_ptr<bus::CommandBusAuthState> auth;
  std::shared_ptr<OperationStore> operations = std::make_shared<OperationStore>();
  std::shared_ptr<std::shared_mutex> token_lock = std::make_shared<std::shared_mutex>();
  std::shared_ptr<std::string> token = std::make_shared<std::string>();
  std::shared_ptr<std::atomic<uint64_t>> rate_window_second = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> rate_window_count = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t timeout_secs = kDefaultTimeoutSecs;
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

// True while the request may pass the window of the current second.
bool check_rate_limit(const ServerState& state);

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
