#include "app/gtk/gtk_shell.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include "app/bridge/ipc_bridge.h"
#include "app/bridge/webview_service.h"
#include "app/bridge/window_service.h"
#include "app/gtk/gtk_ui_thread.h"
#include "app/gtk/webview_windows.h"
#include "assets/local_files.h"
#include "context/app_context.h"
#include "host.h"
#include "shell/launch_args.h"
#include "logging/logging.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/gio_opener.h"
#include "platform/linux/gio_trash.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/x11_input_hooks.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/tesseract_recognition.h"
#include "platform/linux/x11_highlight.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_key_injector.h"
#include "platform/linux/x11_pointer.h"
#include "platform/linux/x11_overlay.h"
#include "platform/linux/x11_screen.h"
#include "platform/linux/x11_system.h"
#include "platform/linux/x11_window_probes.h"
#include "services/app_service.h"
#include "services/event_service.h"
#include "services/image_service.h"
#include "services/menu_service.h"
#include "services/path_service.h"
#include "services/resources_service.h"
#include "services/tray_icon_service.h"
#include "store/settings_store.h"
#include "paths/storage_layout.h"

namespace velnor::app {
namespace {

class GtkExit final : public ExitControl {
 public:
  void exit(int code) override {
    code_ = code;
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  void restart() override {
    // The old process image goes without leaving its loop: store changes
    // still waiting for their save timer are written now, or they are lost.
    store::process_store_registry().save_pending();
    log::info(log::kRootTarget, "[app] restarting");
    log::flush();
    // Re-executes the program with the arguments it was started with.
    std::vector<char*> argv;
    std::vector<std::string> args = launch_args();
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // After an update the running image is the old, unlinked file; the path
    // recorded at start-up names the new executable.
    execv(launch_executable().c_str(), argv.data());
    log::error(log::kRootTarget, "[app] restart failed: " + storage::os_error_text(errno));
  }
  int code() const { return code_; }

 private:
  std::atomic<int> code_{0};
};

// The origin pages load from: the asset table, or the development server in
// development builds.
std::string app_origin() {
#ifdef VELNOR_DEV_SERVER
  return "http://localhost:1420";
#else
  return std::string(gtk::kAppScheme) + "://" + gtk::kAppHost;
#endif
}

std::string framework_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
         "." + std::to_string(webkit_get_micro_version());
}

// What a page hears about its own window, when it listens.
std::optional<std::pair<std::string, json>> page_event(const platform::WindowEvent& e) {
  using K = platform::WindowEventKind;
  switch (e.kind) {
    case K::Focused: return std::pair{std::string("window:focus"), json(nullptr)};
    case K::Blurred: return std::pair{std::string("window:blur"), json(nullptr)};
    case K::Moved: return std::pair{std::string("window:moved"), json{{"x", e.position.x}, {"y", e.position.y}}};
    case K::Resized: return std::pair{std::string("window:resized"), json{{"width", e.width}, {"height", e.height}}};
    case K::CloseRequested: return std::pair{std::string("window:close-requested"), json(nullptr)};
    case K::ScaleChanged: return std::pair{std::string("window:scale-changed"), json{{"scaleFactor", e.scale}}};
    case K::ThemeChanged: return std::pair{std::string("window:theme-changed"), json(e.theme)};
    case K::FileDragEnter: return std::pair{std::string("webview:file-drag-enter"), json(nullptr)};
    case K::FileDragOver: return std::pair{std::string("webview:file-drag-over"), json(nullptr)};
    case K::FileDragLeave: return std::pair{std::string("webview:file-drag-leave"), json(nullptr)};
    case K::FileDrop: return std::pair{std::string("webview:file-drop"), json{{"paths", e.paths}}};
    case K::Destroyed: return std::nullopt;
  }
  return std::nullopt;
}

// The desktop's click and drag settings, read on the UI thread.
platform::PointerMetrics gtk_pointer_metrics() {
  platform::PointerMetrics m;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return m;
  gint double_click_time = 400, double_click_distance = 5, drag_threshold = 8;
  g_object_get(settings, "gtk-double-click-time", &double_click_time, "gtk-double-click-distance",
               &double_click_distance, "gtk-dnd-drag-threshold", &drag_threshold, nullptr);
  m.double_click_ms = uint32_t(std::max(double_click_time, 1));
  // The distance is how far each click may lie from the other: half the rectangle's size.
  m.double_click_width = m.double_click_height = 2 * std::max(double_click_distance, 0);
  m.drag_width = m.drag_height = std::max(drag_threshold, 0);
  return m;
}

bool automation_requested() {
  for (const auto& arg : launch_args()) {
    if (arg == "--automation") return true;
  }
  return false;
}

class GtkShell final : public Shell {
 public:
  GtkShell(Runtime& runtime, std::unique_ptr<platform::X11Screen> screen)
      : clock_(runtime.io()),
        screen_(std::move(screen)),
        windows_(ui_, gtk::SchemeSources{nullptr, {}, {}, &runtime, &ui_}, app_origin()),
        events_(std::make_shared<services::EventService>(windows_)) {
    loop_watch_.start();  // constructed on the UI thread
  }

  UiThread& ui() override { return ui_; }
  EventSink& events() override { return *events_; }
  ExitControl& exit_control() override { return exit_; }
  platform::Platform platform() override {
    platform::Platform p = memory_.platform();
    p.clock = &clock_;
    p.screen = screen_.get();
    p.windows = &windows_;
    if (pointer_) p.pointer = pointer_.get();
    if (system_) p.system = system_.get();
    p.input = input_.get();
    p.clipboard = clipboard_.get();
    p.keys = keys_.get();
    p.opener = &opener_;
    p.probes = probes_.get();
    p.processes = &processes_;
    p.trash = &trash_;
    p.accessibility = &accessibility_;
    p.ocr = &text_recognition_;
    p.highlights = &highlights_;
    p.overlays = &overlays_;
    return p;
  }

  void attach(Host& host) override {
    const AppContext& context = host.app().context();
    windows_.sources().table = context.assets.get();
    windows_.sources().policy = context.config.content_security_policy;
    windows_.sources().file_roots = [scope = context.config.asset_protocol_scope] {
      return assets::local_file_roots(scope);
    };
    router_ = std::make_unique<bridge::IpcRouter>(host, std::vector<std::string>{app_origin()});
    windows_.set_message_handler([this](const std::string& label, const std::string& url, const std::string& message,
                                        bridge::ReplySender reply) { router_->handle(label, url, message, std::move(reply)); });
    // A new page (or no page) in a window: its listeners and resources are gone.
    windows_.set_page_loaded_handler([this, &host](const std::string& label) {
      events_->forget_window(label);
      host.app().resources().clear(label);
    });
    windows_.add_event_listener([this](const platform::WindowEvent& e) {
      if (auto event = page_event(e)) (void)events_->emit(e.label, event->first, event->second);
    });
    host.services().add(std::make_shared<services::AppService>(context, framework_version()));
    host.services().add(events_);
    host.services().add(std::make_shared<bridge::WindowService>(host.app()));
    host.services().add(std::make_shared<bridge::WebviewService>(
        host.app(), [this](const std::string& label) { return windows_.toggle_inspector(label); }));
    host.services().add(std::make_shared<services::PathService>(host.app()));
    host.services().add(std::make_shared<services::ResourcesService>(host.app()));
    host.services().add(std::make_shared<services::ImageService>(host.app()));
    auto menus = std::make_shared<services::MenuService>(host.app());
    host.services().add(menus);
    auto trays = std::make_shared<services::TrayIconService>(host.app(), menus);
    trays->start();
    host.services().add(trays);
    if (automation_requested()) {
      log::info(log::kRootTarget, "[webview] automation requested: the main window accepts a WebDriver session");
      windows_.allow_automation("main", [this] { exit_.exit(0); });
    }
  }

  int run_event_loop() override {
    gtk_main();
    return exit_.code();
  }

 private:
  gtk::GtkUiThread ui_;
  GtkExit exit_;
  platform::LinuxClock clock_;
  std::unique_ptr<platform::X11Screen> screen_;
  std::unique_ptr<platform::X11Pointer> pointer_ = platform::X11Pointer::open();
  std::unique_ptr<platform::X11System> system_ = platform::X11System::open();
  std::unique_ptr<platform::X11InputHooks> input_ = platform::X11InputHooks::open(gtk_pointer_metrics());
  platform::GioOpener opener_;
  platform::GioTrash trash_;
  platform::TesseractRecognition text_recognition_;
  platform::X11Highlights highlights_;
  platform::AtspiAccessibility accessibility_{
      [this](platform::Point at) { return system_ ? system_->window_at_point(at).pid : 0u; }};
  platform::UiLoopWatch loop_watch_;
  platform::ProcProcesses processes_;
  platform::X11Overlays overlays_;
  std::unique_ptr<platform::X11WindowProbes> probes_ = platform::X11WindowProbes::open(loop_watch_);
  std::unique_ptr<platform::X11Clipboard> clipboard_ = platform::X11Clipboard::open();
  std::unique_ptr<platform::X11KeyInjector> keys_ = platform::X11KeyInjector::open();
  // The rest of the platform the toolkit does not provide stays in memory.
  platform::FakePlatform memory_;
  gtk::WebviewWindows windows_;
  std::shared_ptr<services::EventService> events_;
  std::unique_ptr<bridge::IpcRouter> router_;
};

}  // namespace

std::unique_ptr<Shell> make_gtk_shell(Runtime& runtime, std::string& error) {
  XInitThreads();
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open display";
    return nullptr;
  }
  auto screen = platform::X11Screen::open();
  if (!screen) {
    error = "cannot open display";
    return nullptr;
  }
  return std::make_unique<GtkShell>(runtime, std::move(screen));
}

}  // namespace velnor::app
