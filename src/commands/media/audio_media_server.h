// The loopback audio media proxy for speech playback. Not built yet:
// starting it only says so in the log.
#pragma once

#include <memory>

#include "commands/media/media_states.h"

namespace velnor::media {

// Setup runs this as a detached task on the asynchronous runtime.
void run_audio_media_server(std::shared_ptr<ExtensionAudioMediaState> state);

}  // namespace velnor::media
