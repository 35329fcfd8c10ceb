#include "run.h"

#include <cstdio>
#include <memory>

#include "app/gtk/exit_signals.h"
#include "app/gtk/gtk_shell.h"
#include "commands/window/app_control.h"
#include "host.h"
#include "shell/launch_args.h"
#include "logging/log_level.h"
#include "logging/logging.h"
#include "logging/panic_log.h"
#include "platform/linux/dbus_notifications.h"
#include "platform/linux/gtk_dialogs.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/linux/tray_gtk.h"
#include "platform/linux/x11_global_keys.h"
#include "plugins/tray_service.h"
#include "services/autostart_service.h"
#include "services/credential_service.h"
#include "services/deep_link_service.h"
#include "services/dialog_service.h"
#include "services/global_shortcut_service.h"
#include "services/http_service.h"
#include "services/log_service.h"
#include "services/notification_service.h"
#include "services/opener_service.h"
#include "services/process_service.h"
#include "services/single_instance_service.h"
#include "services/store_service.h"
#include "services/updater_service.h"
#include "store/settings_store.h"
#include "support/temp_files.h"
#include "setup.h"
#include "shell/single_instance.h"
#include "shell/start_hidden.h"
#include "paths/private_storage.h"
#include "paths/storage_layout.h"
#include "app/webview_env.h"

namespace velnor {

const std::vector<const char*>& shell_service_order() {
  static const std::vector<const char*> order = {
      "log",          "deep-link",        "single-instance", "opener",  "dialog",      "autostart", "store",
      "http",         "notification",     "global-shortcut", "process", "system-tray", "updater"};
  return order;
}

int run(AppContext context) {
  if (auto named = storage::set_product_dir_name(context.config.product_name); !named) {
    panic::fatal("client product directory name unavailable: " + named.error());
  }
  panic::install_hook();
  if (!ensure_background_timer_throttling_disabled()) {
    panic::fatal(std::string("failed to set ") + kWebviewArgsVar);
  }
  paint_on_cpu_without_gpu();
  keep_javascript_off_the_ftl_tier();
  keep_malloc_arenas_few();
  auto log_state = std::make_shared<RuntimeLogState>(read_startup_log_level());
  auto audio_state = media::ExtensionAudioMediaState::create();
  if (!audio_state) panic::fatal("failed to initialize extension audio media state: " + audio_state.error());
  auto logs_dir = storage::client_logs_dir();
  if (!logs_dir) panic::fatal("client logs dir unavailable: " + logs_dir.error());
  // A later launch hands its arguments to the running instance and leaves.
  auto instance = claim_single_instance_at_start(context, launch_args());
  if (instance.forwarded) return 0;
  if (instance.hand_over_error) {
    std::fprintf(stderr, "velnor: an instance is running but did not take this launch: %s\n",
                 instance.hand_over_error->c_str());
    return 1;
  }

  app::Runtime runtime;
  std::string shell_error;
  auto shell = app::make_gtk_shell(runtime, shell_error);
  if (!shell) panic::fatal("failed to build the application: " + shell_error);

  // Secrets go to the desktop's Secret Service, never to an in-memory stand-in.
  platform::LibsecretStore secret_store;
  platform::Platform host_platform = shell->platform();
  host_platform.secrets = &secret_store;
  platform::GtkTray tray;
  host_platform.tray = &tray;
  // Backends of the shell services; declared before the host so they outlive it.
  platform::GtkDialogs dialogs(*host_platform.windows);
  platform::DbusNotificationServer notification_server;
  platform::X11GlobalKeys global_keys;
  HostParts parts{std::make_shared<const AppContext>(std::move(context)), host_platform, &shell->ui(),
                  &runtime, &shell->events(), &shell->exit_control()};
  Host host(parts, log_state, *audio_state);
  if (auto logging = log::build_service({*logs_dir, storage::product_dir_name(), true, log_state->level_cell()});
      !logging) {
    std::fprintf(stderr, "%s\n", logging.error().c_str());  // the log still goes to standard output
  }
  storage::prepare_private_storage();
  // Screen images and crops that runs ended without clearing (a crash, a kill) go now.
  if (size_t left = temp::remove_files_of_ended_runs(); left > 0) {
    log::info(log::kRootTarget, "[temp] removed " + std::to_string(left) + " temporary files of ended runs");
  }
  host.services().add(std::make_shared<services::LogShellService>());
  auto deep_links = std::make_shared<services::DeepLinkService>(
      host.app(), services::configured_deep_link_schemes(host.app().context().config.plugins), launch_args());
  host.services().add(deep_links);
  auto single_instance = std::make_shared<services::SingleInstanceService>(
      host.app(), std::move(instance.listener), instance.setup_error, deep_links.get());
  host.services().add(single_instance);
  host.services().add(std::make_shared<services::OpenerService>(host.app()));  // before any window: link clicks
  host.services().add(std::make_shared<services::DialogService>(host.app().ui(), dialogs));
  host.services().add(std::make_shared<services::AutostartService>(std::vector<std::string>{std::string(kAutostartArg)}));
  host.services().add(std::make_shared<services::StoreService>(host.app()));
  host.services().add(std::make_shared<services::HttpService>(host.app().resources()));
  host.services().add(std::make_shared<services::NotificationService>(host.app(), notification_server));
  host.services().add(std::make_shared<services::GlobalShortcutService>(host.app(), global_keys));
  host.services().add(std::make_shared<services::ProcessService>(host.app()));
  host.services().add(std::make_shared<services::CredentialService>(host.app()));
  host.services().add(plugins::build_system_tray_plugin());
  host.services().add(std::make_shared<StartHiddenService>(host.app()));
  // The updater comes last, after the tray service and the command dispatcher.
  host.services().add(
      std::make_shared<services::UpdaterService>(host.app(), update::updater_config(host.app().context())));
  if (auto tray_ready = plugins::setup_tray(host.app()); !tray_ready) {
    panic::fatal("error while building the application: " + tray_ready.error());
  }
  single_instance->start();
  shell->attach(host);
  if (auto ready = setup_app(host, log_state); !ready) panic::fatal("error while building the application: " + ready.error());
  app::gtk::install_exit_signals([&host] { window::quit_app(host.app()); });
  int status = shell->run_event_loop();
  store::process_store_registry().save_pending();  // host changes still waiting for their timer
  runtime.shutdown();
  // What the windows showed from the temporary folder goes with them.
  temp::remove_run_temp_dir();
  return status;
}

}  // namespace velnor
