// The setup routine: turns the registered application into the running
// program (core windows, launch records, window look, start-hidden decision,
// input threads and loopback servers), on the UI thread, before the loop runs.
#pragma once

#include <memory>

#include "host.h"
#include "logging/runtime_log_state.h"
#include "support/result.h"

namespace velnor {

// Creates `main`, `translation` and `capsule`, in that order.
Outcome<> create_core_windows(app::AppHandle& app);

// Runs every setup step in order; a failure fails the application build.
Outcome<> setup_app(Host& host, std::shared_ptr<RuntimeLogState> log_state);

}  // namespace velnor
