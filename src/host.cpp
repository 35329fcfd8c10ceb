#include "host.h"

#include "app_states.h"
#include "commands/command_handlers.h"
#include "logging/panic_log.h"

namespace velnor {

Host::Host(const HostParts& parts, std::shared_ptr<RuntimeLogState> log_state,
           std::shared_ptr<media::ExtensionAudioMediaState> audio_state)
    : app_(parts.context, parts.platform, *parts.ui, *parts.runtime, *parts.events, *parts.exit),
      dispatcher_(app_, commands::build_handler_table()) {
  register_app_states(app_, std::move(log_state), std::move(audio_state));
  dispatcher_.set_panic_reporter(panic::report_command_panic);
}

}  // namespace velnor
