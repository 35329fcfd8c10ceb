/*
 * Keeps the table of prepared audio sessions and turns an upstream address into a loopback link
 * that names one of them. prepare_audio_media_url checks the address, draws an id, builds the link
 * from the port and the token, and then registers the session; lookup_audio_session later hands
 * out a copy and renews its lifetime. The port and the table have a lock each, so reading the port
 * does not wait for session work. No link can be built until set_audio_server_port has run.
 */
#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "commands/extensions/plugin_layout.h"
#include "commands/media/media_states.h"

namespace velnor::media {
namespace {

// The division drops the remainder: an age of 899,999 ms counts as 899 s and is still live,
// 900,000 ms is idle. Both times must come from the monotonic clock.
bool is_idle(const AudioMediaSession& session, int64_t now_ms) {
  // Whole seconds since the last use, as the lifetime is counted.
  return (now_ms - session.last_used_ms) / 1000 >= kSessionIdleLifetimeMs / 1000;
}

}  // namespace

Result<std::shared_ptr<ExtensionAudioMediaState>> ExtensionAudioMediaState::create() {
  // The clients are settings of libcurl handles made per request, so building
  // them cannot fail here; each request reports its own client errors.
  auto state = std::make_shared<ExtensionAudioMediaState>();
  // Written before the state is shared and not changed afterwards, so access_token() can read it
  // without a lock.
  state->access_token_ = extensions::new_v4_uuid();
  return state;
}

void ExtensionAudioMediaState::set_idle_timeout_ms(long ms) {
  client_.idle_timeout_ms = ms;
  http1_client_.idle_timeout_ms = ms;
}

void ExtensionAudioMediaState::set_audio_server_port(uint16_t port) {
  std::unique_lock lock(port_mutex_);
  port_ = port;
}

std::optional<uint16_t> ExtensionAudioMediaState::server_port() const {
  std::shared_lock lock(port_mutex_);
  return port_;
}

Result<std::string> ExtensionAudioMediaState::audio_session_url(const std::string& id) const {
  auto port = server_port();
  if (!port) return fail(std::string(kServerNotReady));
  return "http://127.0.0.1:" + std::to_string(*port) + "/extension-audio/" + id + "?token=" + access_token_;
}

Outcome<> ExtensionAudioMediaState::register_audio_session(const std::string& id, AudioMediaSession session,
                                                           int64_t now_ms) {
  {
    std::unique_lock lock(sessions_mutex_);
    // Idle entries go first, so that they do not count towards the surplus and push out live
    // sessions.
    std::erase_if(sessions_, [now_ms](const auto& entry) { return is_idle(entry.second, now_ms); });
    if (sessions_.size() > kSessionEvictionThreshold) {
      // The ages are copied out because a hash map cannot be sorted in place. With 67 sessions the
      // surplus is 3: the three least recently used go, 64 stay, and the insertion below makes it
      // 65.
      std::vector<std::pair<std::string, int64_t>> by_age;
      by_age.reserve(sessions_.size());
      for (const auto& [key, s] : sessions_) by_age.emplace_back(key, s.last_used_ms);
      std::stable_sort(by_age.begin(), by_age.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
      size_t surplus = sessions_.size() - kSessionEvictionThreshold;
      for (size_t i = 0; i < surplus; ++i) sessions_.erase(by_age[i].first);
    }
  }
  std::unique_lock lock(sessions_mutex_);
  sessions_.insert_or_assign(id, std::move(session));
  return ok_status();
}

std::optional<AudioMediaSessionSnapshot> ExtensionAudioMediaState::lookup_audio_session(const std::string& id,
                                                                                        int64_t now_ms) {
  // The lock is exclusive even for a lookup, since it either erases the entry or writes its last
  // use.
  std::unique_lock lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  if (is_idle(it->second, now_ms)) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.last_used_ms = now_ms;
  return it->second;
}

void ExtensionAudioMediaState::record_audio_session_error(const std::string& id, net::ExtensionNetworkError error) {
  std::unique_lock lock(sessions_mutex_);
  // A session released or evicted in the meantime is not brought back; its failure is dropped.
  if (auto it = sessions_.find(id); it != sessions_.end()) it->second.last_failure = std::move(error);
}

// Neither renews the last use nor tests for idleness, so asking for the failure does not keep a
// session alive.
std::optional<net::ExtensionNetworkError> ExtensionAudioMediaState::audio_session_error(const std::string& id) const {
  std::shared_lock lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.last_failure;
}

void ExtensionAudioMediaState::release_audio_session(const std::string& id) {
  std::unique_lock lock(sessions_mutex_);
  sessions_.erase(id);
}

size_t ExtensionAudioMediaState::session_count() const {
  std::shared_lock lock(sessions_mutex_);
  return sessions_.size();
}

json to_json(const PreparedAudioMedia& prepared) {
  json out = json::object();
  out["id"] = prepared.id;
  out["url"] = prepared.url;
  out["expiresAtMs"] = prepared.expires_at_ms;
  return out;
}

Result<PreparedAudioMedia, net::ExtensionNetworkError> prepare_audio_media_url(
    ExtensionAudioMediaState& state, const std::string& url, const net::ExtensionNetworkAccess& access,
    int64_t monotonic_now_ms, int64_t wall_now_ms) {
  auto parsed = net::parse_url(url);
  if (!parsed) {
    return Err{net::extension_error_from_message("Invalid audio URL: " + std::string(net::url_error_text(parsed.error())))};
  }
  if (!net::is_network_url_allowed(*parsed, access)) {
    return Err{net::network_permission_blocked_error(net::kInitialUrlNotAllowed, *parsed, *parsed)};
  }
  std::string id = extensions::new_v4_uuid();
  // Built before the registration, so that a server without a port gives an error and leaves no
  // session behind.
  auto loopback = state.audio_session_url(id);
  if (!loopback) return Err{net::extension_error_from_message(loopback.error())};
  AudioMediaSession session{parsed->href(), std::nullopt, monotonic_now_ms, access};
  if (auto registered = state.register_audio_session(id, std::move(session), monotonic_now_ms); !registered) {
    return Err{net::extension_error_from_message(registered.error())};
  }
  // A negative wall clock counts as 0 and the sum stops at the largest value instead of wrapping;
  // 1,000 gives 901,000. This expiry is fixed, while each lookup extends the session itself.
  uint64_t wall = wall_now_ms > 0 ? static_cast<uint64_t>(wall_now_ms) : 0;
  uint64_t expires = wall > std::numeric_limits<uint64_t>::max() - kReplyHorizonMs ? std::numeric_limits<uint64_t>::max()
                                                                                    : wall + kReplyHorizonMs;
  return PreparedAudioMedia{std::move(id), std::move(*loopback), expires};
}

}  // namespace velnor::media
