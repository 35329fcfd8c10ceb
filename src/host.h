// The host assembled from its parts: the application handle with its states
// and the command dispatcher. The program and velnor-invoke build it alike.
#pragma once

#include <memory>

#include "app/app_handle.h"
#include "app/shell_services.h"
#include "commands/command_dispatcher.h"
#include "commands/media/media_states.h"
#include "logging/runtime_log_state.h"

namespace velnor {

struct HostParts {
  std::shared_ptr<const AppContext> context;
  platform::Platform platform;
  app::UiThread* ui = nullptr;
  app::Runtime* runtime = nullptr;
  app::EventSink* events = nullptr;
  app::ExitControl* exit = nullptr;
};

class Host {
 public:
  Host(const HostParts& parts, std::shared_ptr<RuntimeLogState> log_state,
       std::shared_ptr<media::ExtensionAudioMediaState> audio_state);
  // Stops the input threads this host's start-up began.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  app::AppHandle& app() { return app_; }
  commands::CommandDispatcher& dispatcher() { return dispatcher_; }
  app::ShellServiceRegistry& services() { return services_; }

 private:
  app::AppHandle app_;
  commands::CommandDispatcher dispatcher_;
  app::ShellServiceRegistry services_;
};

}  // namespace velnor
