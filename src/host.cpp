#include "host.h"

#include "app_states.h"
#include "commands/command_handlers.h"
#include "commands/ocr/ocr_cursor.h"
#include "hooks/hook_threads.h"
#include "logging/panic_log.h"
#include "logging/thread_guard.h"

namespace velnor {

Host::Host(const HostParts& parts, std::shared_ptr<RuntimeLogState> log_state,
           std::shared_ptr<media::ExtensionAudioMediaState> audio_state)
    : app_(parts.context, parts.platform, *parts.ui, *parts.runtime, *parts.events, *parts.exit),
      dispatcher_(app_, commands::build_handler_table()) {
  register_app_states(app_, std::move(log_state), std::move(audio_state));
  dispatcher_.set_panic_reporter(panic::report_command_panic);
}

Host::~Host() {
  // Recognitions and pre-captures in flight answer through the application's states.
  ocr::shutdown_cursor_ocr(app_);
  // The input threads reach the windows through the handle: they stop, and
  // the handle is emptied, before the application they reach goes away.
  if (hooks::hook_app_handle() != &app_) return;
  hooks::shutdown_input_hooks();
  clear_hook_app_handle(app_);
}

}  // namespace velnor
