// State of the loopback audio media proxy: the upstream client settings, the
// process's access token, the bound port and the table of prepared sessions.
// One instance per process, shared by the commands and the server thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "net/extension_network.h"
#include "services/http_transfer.h"
#include "support/result.h"

namespace velnor::media {

inline constexpr int64_t kSessionIdleLifetimeMs = 900'000;
inline constexpr size_t kSessionEvictionThreshold = 64;
inline constexpr uint64_t kReplyHorizonMs = 900'000;
inline constexpr long kUpstreamConnectTimeoutMs = 10'000;
// An upstream that sends nothing for this long ends its exchange.
inline constexpr long kUpstreamIdleTimeoutMs = 30'000;

inline constexpr std::string_view kServerNotReady = "Audio media server is not ready";

// Settings of one upstream client: neither follows redirects by itself.
struct AudioHttpClient {
  bool http1_only = false;
  long connect_timeout_ms = kUpstreamConnectTimeoutMs;
  long idle_timeout_ms = kUpstreamIdleTimeoutMs;
};

struct AudioMediaSession {
  std::string url;  // the parsed URL's serialisation
  std::optional<net::ExtensionNetworkError> last_failure;
  int64_t last_used_ms = 0;  // monotonic
  net::ExtensionNetworkAccess network_access;
};

using AudioMediaSessionSnapshot = AudioMediaSession;

class ExtensionAudioMediaState {
 public:
  // Draws the access token and sets up both clients; fails with the client's error.
  static Result<std::shared_ptr<ExtensionAudioMediaState>> create();

  const std::string& access_token() const { return access_token_; }
  const AudioHttpClient& client() const { return client_; }
  const AudioHttpClient& http1_client() const { return http1_client_; }
  // Running upstream exchanges, stopped together when the server goes.
  const std::shared_ptr<services::TransferGroup>& transfers() const { return transfers_; }
  // Tests shorten the idle limit of both clients.
  void set_idle_timeout_ms(long ms);

  void set_audio_server_port(uint16_t port);
  std::optional<uint16_t> server_port() const;
  // "http://127.0.0.1:{port}/extension-audio/{id}?token={token}", or kServerNotReady.
  Result<std::string> audio_session_url(const std::string& id) const;

  // Prunes idle and surplus sessions, then inserts (two critical sections).
  Outcome<> register_audio_session(const std::string& id, AudioMediaSession session, int64_t now_ms);
  // A copy of a live session, whose last use becomes now; an idle one is removed.
  std::optional<AudioMediaSessionSnapshot> lookup_audio_session(const std::string& id, int64_t now_ms);
  void record_audio_session_error(const std::string& id, net::ExtensionNetworkError error);
  std::optional<net::ExtensionNetworkError> audio_session_error(const std::string& id) const;
  void release_audio_session(const std::string& id);
  size_t session_count() const;

 private:
  std::string access_token_;
  AudioHttpClient client_;
  AudioHttpClient http1_client_{true};
  std::shared_ptr<services::TransferGroup> transfers_ = std::make_shared<services::TransferGroup>();

  mutable std::shared_mutex port_mutex_;
  std::optional<uint16_t> port_;

  mutable std::shared_mutex sessions_mutex_;
  std::unordered_map<std::string, AudioMediaSession> sessions_;
};

// The command bodies; errors are the extension network failure value.
struct PreparedAudioMedia {
  std::string id;
  std::string url;
  uint64_t expires_at_ms = 0;
};

json to_json(const PreparedAudioMedia& prepared);

Result<PreparedAudioMedia, net::ExtensionNetworkError> prepare_audio_media_url(
    ExtensionAudioMediaState& state, const std::string& url, const net::ExtensionNetworkAccess& access,
    int64_t monotonic_now_ms, int64_t wall_now_ms);

}  // namespace velnor::media
