// State of the audio media proxy of the extension network services.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/result.h"

namespace velnor::media {

// Settings of one outgoing HTTP client of the audio proxy.
struct AudioHttpClient {
  bool http1_only = false;
};

struct AudioMediaSession {
  std::string upstream_url;
  int64_t expires_at_ms = 0;
};

struct ExtensionAudioMediaState {
  AudioHttpClient client;
  AudioHttpClient http1_client;
  std::mutex mutex;
  std::map<std::string, AudioMediaSession> sessions;
  std::optional<uint16_t> port;  // set once the proxy has bound

  // Builds the two clients; fails with the client's error.
  static Result<std::shared_ptr<ExtensionAudioMediaState>> create();
};

}  // namespace velnor::media
