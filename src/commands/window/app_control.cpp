/*
 * Carries out quit, restart, opening the data folder and showing the main window, each as a short
 * chain of calls into other services. Leaving ignores a failed geometry save, while the other two
 * return the first error they meet.
 */
#include "commands/window/app_control.h"

#include "commands/window/window_hooks.h"
#include "commands/window/window_lifecycle.h"
#include "logging/logging.h"
#include "shell/start_hidden.h"
#include "paths/storage_layout.h"

namespace velnor::window {
namespace {

void save_geometry_before_leaving(app::AppHandle& app, const char* why) {
  // The geometry file is a convenience: leaving never waits on it.
  if (auto saved = save_main_window_state(app); !saved) {
    log::debug(log::kRootTarget, std::string("[app] ") + why + ": window state not saved: " + saved.error());
  }
}

}  // namespace

void quit_app(app::AppHandle& app) {
  save_geometry_before_leaving(app, "quit");
  app.exit(0);
}

void restart_app(app::AppHandle& app) {
  save_geometry_before_leaving(app, "restart");
  app.restart();
}

Outcome<> open_app_data_dir(app::AppHandle& app) {
  auto data = storage::client_data_dir();
  if (!data) return fail(data.error());
  auto ensured = storage::ensure_dir(*data, "data dir");
  if (!ensured) return fail(ensured.error());
  // Looked up after the folder is ensured, so the folder exists even where no opener is available
  // and the call fails.
  platform::Opener* opener = app.platform().opener;
  if (!opener) return fail(std::string("no default handler can open folders on this platform"));
  return opener->open_path(ensured->string());
}

Result<WindowLifecycleRecord> show_main_window_recorded(app::AppHandle& app) {
  // The show is recorded only after it succeeded; a failed one leaves no record.
  if (auto shown = velnor::show_main_window(app); !shown) return fail(shown.error());
  return record_window_lifecycle(app, "main", WindowLifecycleIntent::Show);
}

}  // namespace velnor::window
