// The application states, registered once at start-up in a fixed order.
#pragma once

#include <memory>

#include "app/app_handle.h"
#include "commands/media/media_states.h"
#include "logging/runtime_log_state.h"

namespace velnor {

// Registers the sixteen states in their order; the catalogue is stamped now.
void register_app_states(app::AppHandle& app, std::shared_ptr<RuntimeLogState> log_state,
                         std::shared_ptr<media::ExtensionAudioMediaState> audio_state);

}  // namespace velnor
