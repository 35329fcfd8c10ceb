/*
 * Takes a started host to a running program: it creates the frameless windows hidden, then styles
 * and places them, hooks up input and starts the loopback servers. The windows come first because
 * most later steps look them up by label. The main window is asked to show only after its saved
 * geometry is restored and its window procedure installed. Setup ends with an error when a window
 * cannot be created, or when an existing main, translation or capsule window has no native handle;
 * other problems are logged or passed over.
 */
#include "setup.h"

#include <filesystem>

#include "commands/media/audio_media_server.h"
#include "commands/ocr/ocr_highlight.h"
#include "context/app_context.h"
#include "commands/window/translation_blur.h"
#include "commands/window/webview_liveness.h"
#include "commands/window/window_compat.h"
#include "commands/window/window_hooks.h"
#include "commands/window/window_pins.h"
#include "commands/window/window_procedure.h"
#include "shell/deep_link.h"
#include "hooks/capsule_hooks_config.h"
#include "hooks/hook_threads.h"
#include "shell/launch_args.h"
#include "shell/launch_diagnostics.h"
#include "shell/launch_files.h"
#include "shell/legacy_cleanup.h"
#include "logging/log_files.h"
#include "logging/log_level.h"
#include "logging/logging.h"
#include "plugins/local_command_server/local_command_server.h"
#include "services/single_instance_service.h"
#include "shell/start_hidden.h"
#include "store/settings_store.h"
#include "paths/storage_layout.h"
#include "shell/window_geometry.h"

namespace velnor {
namespace {

// The rows below fill these fields by position, so a changed order, above all among the four
// bools, would still compile but give windows the wrong traits. An empty minimum is handed on as
// no minimum.
struct CoreWindow {
  const char* label;
  const char* url;
  int32_t width, height;
  std::optional<int32_t> min_width, min_height;
  bool shadow, always_on_top, resizable, centered;
};

constexpr const char* kTitle = "Velnor";

// The labels are the keys by which the rest of setup finds the windows. The minimum sizes of main
// (800 by 500) and translation (300 by 400) are repeated in install_window_procedures, so change
// both places together.
const CoreWindow kCoreWindows[] = {
    {"main", "/", 1000, 800, 800, 500, true, false, true, true},
    {"translation", "/translation", 400, 600, 300, 400, true, false, true, false},
    // Resizable, though frameless: a fixed-size GTK window keeps the size its
    // page first laid out at, and the capsule must follow its bar and popups.
    {"capsule", "/main-light.html?w=capsule", 300, 50, std::nullopt, std::nullopt, false, true, true, false},
};

const char* bool_text(bool b) { return b ? "true" : "false"; }

void remove_legacy_identity(app::AppHandle& app) {
  std::error_code ec;
  // With an error code the read does not throw; on failure the cleanup still runs, with an empty
  // path.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  legacy::log_cleanup_report(legacy::cleanup_legacy_identity(app.context().config.identifier, ec ? "" : exe));
}

void log_process_start() {
  const auto& args = launch_args();
  log_launch_context("process-start", has_autostart_arg(args), args, deep_link::summarize_deep_links(args));
}

// Later launches reach this instance over its socket (any process of this
// user may hand over; the socket refuses other users).
void report_hand_over_channel(Host& host) {
  auto service = host.services().find(services::kSingleInstanceServiceName);
  // The cast of a null pointer is null, so a service that is absent, of another type or not
  // listening ends in the same warning. Setup goes on in each case.
  auto* single = dynamic_cast<services::SingleInstanceService*>(service.get());
  if (single && single->listening_at()) {
    log::info(log::kRootTarget, "[single-instance] hand-over socket ready for later launches: " + *single->listening_at());
  } else {
    log::warn(log::kRootTarget, "[single-instance] hand-over socket not available; later launches start their own instance");
  }
}

// Window material: the tint follows the theme; on X11 the transparent
// background comes with the window, the corner style with the compat layer.
Outcome<> give_window_material(app::AppHandle& app, const std::string& label) {
  auto& windows = *app.platform().windows;
  if (!windows.exists(label)) return ok_status();
  // The handle is only tested here, not used further down. A missing window is no error, but a
  // window without a handle is, and setup_app stops on it.
  if (auto handle = windows.native_handle(label); !handle) {
    std::string error = "[vibrancy] window '" + label +
                        "' hwnd unavailable (WebView2 may have failed to initialize, check for injected DLLs): " +
                        handle.error();
    log::error(log::kRootTarget, error);
    return fail(error);
  }
  // An explicit "dark" or "light" setting wins. Anything else, such as an absent key or another
  // word, falls back to the theme the window reports, and a window whose state cannot be read
  // counts as light.
  auto theme = store::read_settings_key(app, "app.themeMode");
  bool dark;
  if (theme && *theme == json("dark")) {
    dark = true;
  } else if (theme && *theme == json("light")) {
    dark = false;
  } else {
    auto state = windows.state(label);
    dark = state && state->theme == "dark";
  }
  // A light translation window gives 255,255,255; a dark one, and main in either theme, gives
  // 0,0,0.
  bool white = label == "translation" && !dark;
  int c = white ? 255 : 0;
  log::info(log::kRootTarget, "[vibrancy] '" + label + "' is_dark=" + bool_text(dark) + " tint=(" + std::to_string(c) +
                                  "," + std::to_string(c) + "," + std::to_string(c) + ",1)");
  window::apply_window_corner_style(app, label);
  return ok_status();
}

void keep_secondary_windows_off_the_taskbar(app::AppHandle& app) {
  auto& windows = *app.platform().windows;
  // "toast" is not among the core windows, so it is found only if something else has created it by
  // now. A missing window is logged and skipped, so the others are still handled.
  for (const char* label : {"translation", "capsule", "toast"}) {
    if (!windows.exists(label)) {
      log::warn(log::kRootTarget, std::string("[setup] window '") + label + "' NOT found at setup time");
      continue;
    }
    (void)windows.set_skip_taskbar(label, true);
    log::debug(log::kRootTarget, std::string("[setup] window '") + label + "' found and skipTaskbar set");
  }
}

// Each window is tested first, so a missing one is passed over. The pairs are minimum width and
// height; the capsule has none, to match its row in kCoreWindows. Only main gets the event log.
void install_window_procedures(app::AppHandle& app) {
  auto& windows = *app.platform().windows;
  if (windows.exists("main")) {
    window::install_window_subclass(app, "main", std::pair<uint32_t, uint32_t>{800, 500}, false);
    window::attach_window_event_log(app, "main");
  }
  if (windows.exists("translation")) {
    window::install_window_subclass(app, "translation", std::pair<uint32_t, uint32_t>{300, 400}, true);
  }
  if (windows.exists("capsule")) window::install_window_subclass(app, "capsule", std::nullopt, true);
}

// Package files outrank the start-hidden decision: an autostart launch with one package still
// shows the window, while the same launch without one leaves it hidden. Any source other than
// "autostart" or "setting" shows it too.
void decide_main_window_visibility(app::AppHandle& app, size_t startup_package_files) {
  auto decision = decide_start_hidden(app);
  if (startup_package_files > 0) {
    request_show_main(app);  // a package to install needs the window
  } else if (decision.source == "autostart") {
    log::info(log::kRootTarget, "launched via autostart, main window stays hidden");
  } else if (decision.source == "setting") {
    log::info(log::kRootTarget, "start-hidden setting on, main window stays hidden");
  } else {
    request_show_main(app);
  }
}

void start_input_threads(app::AppHandle& app) {
  auto config = hooks::load_capsule_hooks_config(store::read_settings_key(app, "capsule.config"));
  log::info(log::kRootTarget, hooks::describe_startup_config(config));
  // Copied first, because the move on the next line gives the config away. The config is stored
  // before the hooks start, so they do not run ahead of it.
  auto trigger_keys = config.trigger_keys;
  hooks::store_capsule_hooks_config(std::move(config));
  hooks::start_input_hooks(trigger_keys);
}

void start_loopback_servers(app::AppHandle& app) {
  // The task keeps this bare pointer after the function has returned, so the app must outlive it.
  app::AppHandle* handle = &app;
  app.runtime().spawn([handle] { plugins::run_local_command_server(*handle); });
  auto audio = app.state_handle<media::ExtensionAudioMediaState>();
  // The proxy serves on a thread of its own for the life of the process.
  media::start_audio_media_server(std::move(audio), *app.platform().clock);
}

}  // namespace

// Existing windows are skipped, so a second call creates just those still missing. The first
// failure returns at once and leaves the windows already made in place.
Outcome<> create_core_windows(app::AppHandle& app) {
  auto& windows = *app.platform().windows;
  for (const auto& w : kCoreWindows) {
    if (windows.exists(w.label)) continue;
    // Each window has its own data directory, derived from its label, and it must be known before
    // the window is created.
    auto data_dir = storage::webview_data_dir(w.label);
    if (!data_dir) return fail(data_dir.error());
    platform::WindowSpec spec;
    spec.url = w.url;
    spec.title = kTitle;
    spec.width = w.width;
    spec.height = w.height;
    spec.min_width = w.min_width;
    spec.min_height = w.min_height;
    // Created hidden so that styling and saved geometry are applied before the user sees the
    // window; showing main is decided later in setup_app.
    spec.visible = false;
    spec.decorations = false;
    spec.transparent = true;
    spec.shadow = w.shadow;
    spec.always_on_top = w.always_on_top;
    spec.resizable = w.resizable;
    spec.centered = w.centered;
    spec.data_dir = data_dir->string();
    if (auto created = windows.create(w.label, spec); !created) {
      return fail(std::string("create ") + w.label + " window: " + created.error());
    }
    window::apply_window_compat_on_create(app, w.label);
  }
  return ok_status();
}

// The order of steps matters, as noted where it does. log_state may be null, and then the startup
// log level is not applied.
Outcome<> setup_app(Host& host, std::shared_ptr<RuntimeLogState> log_state) {
  auto& app = host.app();
  if (auto created = create_core_windows(app); !created) {
    log::error(log::kRootTarget, "[setup] create startup webview windows failed: " + created.error());
    return created;
  }
  if (log_state) apply_startup_log_level(*log_state);
  remove_legacy_identity(app);
  log_process_start();
  // Collected and queued before visibility is decided, because the number of files is one of the
  // inputs to that decision.
  auto package_files = launch::collect_launch_package_files(launch_args());
  if (!package_files.empty()) {
    log::debug(log::kRootTarget,
               "[extension-install] captured " + std::to_string(package_files.size()) + " startup .velnorext file(s)");
    launch::queue_pending_install_files(package_files);
  }
  report_hand_over_channel(host);
  diagnostics::scan_loaded_modules();
  window::load_window_pins(app);
  for (const char* label : {"main", "translation"}) {
    if (auto given = give_window_material(app, label); !given) return given;
  }
  keep_secondary_windows_off_the_taskbar(app);
  // The saved state is restored before tracking begins and before main is asked to show, so the
  // window is put in place first.
  geometry::restore_owner_window_state(app);
  geometry::track_main_window_state(app);
  // The saver is kept for later and holds the app by reference, as the highlight hider at the end
  // does, so the app must outlive both.
  window::set_main_window_state_saver(app, [&app] { return geometry::save_owner_window_state(app); });
  // Set ahead of the window procedures, so that their first message can already find the app. The
  // hook handle further down precedes the input threads for the same reason.
  window::set_wndproc_app_handle(app);
  install_window_procedures(app);
  decide_main_window_visibility(app, package_files.size());
  // Checked before the input threads and servers start, so a capsule without a native handle ends
  // setup with neither running. A capsule that does not exist is let through.
  if (app.platform().windows->exists("capsule")) {
    if (auto handle = app.platform().windows->native_handle("capsule"); !handle) return fail(handle.error());
  }
  hooks::set_hook_app_handle(app);
  start_input_threads(app);
  if (app.platform().windows->exists("translation")) window::install_translation_blur_handler(app);
  start_loopback_servers(app);
  window::set_ocr_highlight_hider(app, [&app] { return ocr::hide_ocr_highlight(app); });
  return ok_status();
}

}  // namespace velnor
