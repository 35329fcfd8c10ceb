#include "commands/media/media_states.h"

namespace velnor::media {

Result<std::shared_ptr<ExtensionAudioMediaState>> ExtensionAudioMediaState::create() {
  // The clients are configurations of libcurl handles made per request, so
  // building them cannot fail here; the proxy reports request errors itself.
  auto state = std::make_shared<ExtensionAudioMediaState>();
  state->client = AudioHttpClient{false};
  state->http1_client = AudioHttpClient{true};
  return state;
}

}  // namespace velnor::media
