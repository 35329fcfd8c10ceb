// The windowing framework the application runs on: its UI thread and event
// loop, how events reach the pages, how the process exits, and the platform
// facilities it provides.
#pragma once

#include <memory>

#include "app/app_handle.h"
#include "commands/command_dispatcher.h"

namespace velnor {
class Host;
}

namespace velnor::app {

class Shell {
 public:
  virtual ~Shell() = default;
  virtual UiThread& ui() = 0;
  virtual EventSink& events() = 0;
  virtual ExitControl& exit_control() = 0;
  virtual platform::Platform platform() = 0;
  // Connects page calls to the host's dispatcher and shell services.
  virtual void attach(Host& host) = 0;
  // Runs the window event loop until the application exits; answers the exit status.
  virtual int run_event_loop() = 0;
};

}  // namespace velnor::app
