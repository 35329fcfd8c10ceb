// The loopback audio media proxy: GET /extension-audio/{id}?token=… on
// 127.0.0.1 fetches the session's upstream audio under the extension's
// network policy (following redirects itself, each one checked) and streams
// it back; a failure is answered as plain text and kept on the session.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "commands/media/media_states.h"
#include "platform/platform.h"
#include "support/result.h"

namespace httplib {
class Server;
}

namespace velnor::media {

inline constexpr std::string_view kAudioLogTarget = "velnor_lib::commands::extension_audio";
inline constexpr std::string_view kAudioUserAgent = "Velnor/1.0";
inline constexpr int kMaxAudioRedirects = 10;

// An absent type is playable; otherwise audio/*, application/octet-stream or binary/octet-stream.
bool is_playable_content_type(const std::optional<std::string>& content_type);

class AudioMediaServer {
 public:
  // Binds 127.0.0.1 on a port the system chooses and records it on the state;
  // fails with "Failed to bind audio media server: …" (or the address error).
  static Result<std::unique_ptr<AudioMediaServer>> bind(std::shared_ptr<ExtensionAudioMediaState> state,
                                                        const platform::Clock& clock);
  ~AudioMediaServer();
  AudioMediaServer(const AudioMediaServer&) = delete;
  AudioMediaServer& operator=(const AudioMediaServer&) = delete;

  uint16_t port() const { return port_; }
  // Serves until stop(); fails with "Audio media server stopped: …".
  Outcome<> serve();
  void stop();

 private:
  AudioMediaServer(std::shared_ptr<ExtensionAudioMediaState> state, const platform::Clock& clock);

  std::shared_ptr<ExtensionAudioMediaState> state_;
  const platform::Clock& clock_;
  std::unique_ptr<httplib::Server> server_;
  uint16_t port_ = 0;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> stopping_{false};
};

// The server's whole life on the calling thread: bind, record the port, log
// "[audio-media] server started port=…", serve; a failure is logged as
// "[audio-media] failed to start: …".
void run_audio_media_server(std::shared_ptr<ExtensionAudioMediaState> state, const platform::Clock& clock);

// Starts run_audio_media_server on a thread of its own, which lives as long as the process.
void start_audio_media_server(std::shared_ptr<ExtensionAudioMediaState> state, const platform::Clock& clock);

}  // namespace velnor::media
