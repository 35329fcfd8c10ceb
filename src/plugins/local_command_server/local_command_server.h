// The loopback command server (HTTP API for scripts and browser pages): its
// start-up over the profile's settings and the program's states.
#pragma once

#include <memory>

#include "plugins/local_command_server/http_server.h"
#include "plugins/local_command_server/server_state.h"

namespace velnor::app {
class AppHandle;
}

namespace velnor::plugins {

inline constexpr std::string_view kServerReadyEvent = "local-command:server-ready";

// Setup runs this as a detached task on the asynchronous runtime. It reads
// the settings, makes the token when there is none, binds 127.0.0.1 and
// serves until the process ends (nothing when disabled or the bind fails).
void run_local_command_server(app::AppHandle& app);

// The same, answering the running server (null when it did not start);
// velnor-invoke --serve keeps it to the end.
std::shared_ptr<local_command::HttpServer> start_local_command_server(app::AppHandle& app);

}  // namespace velnor::plugins
