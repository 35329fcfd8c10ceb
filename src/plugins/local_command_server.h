// The loopback command server (HTTP API for scripts and the browser
// extension). Not built yet: starting it only says so in the log.
#pragma once

namespace velnor::app {
class AppHandle;
}

namespace velnor::plugins {

// Setup runs this as a detached task on the asynchronous runtime.
void run_local_command_server(app::AppHandle& app);

}  // namespace velnor::plugins
