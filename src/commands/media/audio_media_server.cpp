#include "commands/media/audio_media_server.h"

#include "logging/logging.h"

namespace velnor::media {

void run_audio_media_server(std::shared_ptr<ExtensionAudioMediaState>) {
  log::info("velnor_lib::commands::media", "[audio-media] server not available yet");
}

}  // namespace velnor::media
