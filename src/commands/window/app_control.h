// Application chores the web UI asks for: quitting and restarting (the main
// window's geometry saved first), opening the data folder, and showing the
// main window with its lifecycle recorded.
#pragma once

#include "app/app_handle.h"
#include "commands/window/window_states.h"
#include "support/result.h"

namespace velnor::window {

// Saves the main window's geometry (a failure is only logged) and exits with 0.
void quit_app(app::AppHandle& app);
// Saves the geometry the same way and starts the program again with its arguments.
void restart_app(app::AppHandle& app);
// Creates the data folder when missing ("create data dir: {error}") and opens
// it with the desktop's default handler.
Outcome<> open_app_data_dir(app::AppHandle& app);
// Shows, restores and raises `main`, then records the show (no open intent).
Result<WindowLifecycleRecord> show_main_window_recorded(app::AppHandle& app);

}  // namespace velnor::window
