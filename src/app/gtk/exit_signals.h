// SIGTERM, SIGINT and SIGHUP (a desktop session ending, Ctrl+C, a closed
// terminal) end the program the same orderly way as its quit command. The
// signals are taken on the main loop, never by work inside a signal handler;
// a second signal while the program is leaving ends it at once.
#pragma once

#include <functional>

namespace velnor::app::gtk {

// Installs the handlers on the default main context; `orderly_exit` runs on
// the main loop at the first of these signals.
void install_exit_signals(std::function<void()> orderly_exit);

}  // namespace velnor::app::gtk
