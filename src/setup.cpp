#include "setup.h"

#include "launch_args.h"
#include "log_level.h"
#include "logging.h"
#include "storage_layout.h"

namespace velnor {
namespace {

struct CoreWindow {
  const char* label;
  const char* url;
  int32_t width, height;
  std::optional<int32_t> min_width, min_height;
  bool shadow, always_on_top, resizable, centered;
};

constexpr const char* kTitle = "Velnor";

const CoreWindow kCoreWindows[] = {
    {"main", "/", 1000, 800, 800, 500, true, false, true, true},
    {"translation", "/translation", 400, 600, 300, 400, true, false, true, false},
    {"capsule", "/main-light.html?w=capsule", 300, 50, std::nullopt, std::nullopt, false, true, false, false},
};

}  // namespace

Outcome<> create_core_windows(app::AppHandle& app) {
  auto& windows = *app.platform().windows;
  for (const auto& w : kCoreWindows) {
    if (windows.exists(w.label)) continue;
    auto data_dir = storage::webview_data_dir(w.label);
    if (!data_dir) return fail(data_dir.error());
    platform::WindowSpec spec;
    spec.url = w.url;
    spec.title = kTitle;
    spec.width = w.width;
    spec.height = w.height;
    spec.min_width = w.min_width;
    spec.min_height = w.min_height;
    spec.visible = false;
    spec.decorations = false;
    spec.transparent = true;
    spec.shadow = w.shadow;
    spec.always_on_top = w.always_on_top;
    spec.resizable = w.resizable;
    spec.centered = w.centered;
    spec.data_dir = data_dir->string();
    if (auto created = windows.create(w.label, spec); !created) return created;
  }
  return ok_status();
}

Outcome<> setup_app(Host& host, std::shared_ptr<RuntimeLogState> log_state) {
  auto& app = host.app();
  if (auto created = create_core_windows(app); !created) return created;
  if (log_state) apply_startup_log_level(*log_state);
  // The main window stays hidden only after an autostart launch.
  bool autostart = false;
  for (const auto& arg : launch_args()) autostart = autostart || arg == "--autostart";
  if (!autostart) {
    if (auto shown = app.platform().windows->show("main", true); !shown) {
      log::warn(log::kRootTarget, "[setup] show main window failed: " + shown.error());
    }
  }
  return ok_status();
}

}  // namespace velnor
