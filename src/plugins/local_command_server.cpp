/*
 * Logs one line and returns at once; no socket is opened here.
 */
#include "plugins/local_command_server.h"

#include "logging/logging.h"

namespace velnor::plugins {

void run_local_command_server(app::AppHandle&) {
  log::info("velnor_lib::plugins::local_command_server", "[local-command] server not available yet");
}

}  // namespace velnor::plugins
