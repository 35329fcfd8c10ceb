// Application windows by label on GTK 3 + WebKitGTK: each window holds one
// webview with its own web context (its own web process and website-data
// folder), the two URI schemes and the `ipc` message handler. Implements
// platform::Windows for the host and services::PageScripts for the events.
// Every method runs on the UI thread except evaluate(), which posts to it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/bridge/ipc_bridge.h"
#include "app/gtk/see_through.h"
#include "app/gtk/uri_schemes.h"
#include "platform/linux/x11_window_reader.h"
#include "platform/platform.h"
#include "services/event_service.h"

namespace velnor::app::gtk {

struct WebviewWindow;

// One page message: the window, the URL of the page's committed document,
// the message text, and where the reply goes.
using PageMessageHandler = std::function<void(const std::string& label, const std::string& page_url,
                                              const std::string& message, bridge::ReplySender reply)>;

class WebviewWindows final : public platform::Windows, public services::PageScripts {
 public:
  // `app_origin`: where page paths ("/translation") are loaded from.
  WebviewWindows(UiThread& ui, SchemeSources sources, std::string app_origin);
  ~WebviewWindows() override;

  void set_message_handler(PageMessageHandler handler) { message_handler_ = std::move(handler); }
  // Called when a window shows a new document (its page state is gone).
  void set_page_loaded_handler(std::function<void(const std::string&)> handler) { page_loaded_ = std::move(handler); }
  // Lets WebKit's WebDriver drive the web context of `label` (only one
  // context may allow automation). `on_session_closed` runs when the driven
  // view is closed.
  void allow_automation(const std::string& label, std::function<void()> on_session_closed);
  // Opens the web inspector of the window's page, or closes it when open.
  Outcome<> toggle_inspector(const std::string& label);
  // The URL a window spec's `url` loads: paths resolve against the app origin.
  std::string resolve_url(const std::string& url) const;
  // The URL of the document a window shows (empty before its first load).
  std::string page_url(const std::string& label) const;
  // How a window's page is drawn now (composited layers, X shape).
  std::optional<SurfaceMode> surface_mode(const std::string& label) const;
  // How long a window stays hidden before it gives memory back.
  void set_release_delay(std::chrono::milliseconds delay) { release_delay_ = delay; }
  // Follows the screen's compositing manager (started, stopped) in every window.
  void refresh_surfaces();

  // platform::Windows
  void add_event_listener(platform::WindowEventListener listener) override;
  bool exists(const std::string& label) const override;
  std::vector<std::string> labels() const override;
  Outcome<> create(const std::string& label, const platform::WindowSpec& spec) override;
  Outcome<> destroy(const std::string& label) override;
  std::optional<platform::WindowState> state(const std::string& label) const override;
  Outcome<> show(const std::string& label, bool activate) override;
  Outcome<> hide(const std::string& label) override;
  Outcome<> focus(const std::string& label) override;
  Outcome<> set_position(const std::string& label, platform::Point p) override;
  Outcome<> set_size(const std::string& label, int32_t width, int32_t height) override;
  Outcome<> set_always_on_top(const std::string& label, bool on) override;
  Outcome<> set_skip_taskbar(const std::string& label, bool skip) override;
  Outcome<> set_focusable(const std::string& label, bool focusable) override;
  Outcome<> set_maximized(const std::string& label, bool maximized) override;
  Outcome<> unminimize(const std::string& label) override;
  Result<uint64_t> native_handle(const std::string& label) const override;
  std::map<std::string, uint64_t> native_handles() const override;
  std::vector<platform::OwnWindowInfo> own_windows() const override;
  Outcome<> set_min_size(const std::string& label, int32_t width, int32_t height) override;
  Outcome<> set_decorations(const std::string& label, bool on) override;
  Outcome<> run_script(const std::string& label, const std::string& script) override;
  Outcome<> request_close(const std::string& label) override;
  Outcome<> set_minimized(const std::string& label, bool minimized) override;
  Outcome<> set_ignore_cursor_events(const std::string& label, bool ignore) override;
  Outcome<> start_drag(const std::string& label) override;
  Outcome<> set_webview_background(const std::string& label, uint8_t r, uint8_t g, uint8_t b, uint8_t a) override;
  void set_external_link_handler(std::function<void(const std::string& url)> handler) override {
    external_link_ = std::move(handler);
  }
  Outcome<> popup_menu(const std::string& label, const platform::MenuSpec& menu, std::optional<platform::Point> at,
                       platform::MenuActivation activation) override;
  Outcome<> set_menu_bar(const std::string& label, const std::optional<platform::MenuSpec>& menu,
                         platform::MenuActivation activation) override;
  Outcome<> run_editing_command(const std::string& label, const std::string& command) override;

  // services::PageScripts: any thread.
  void evaluate(const std::string& label, std::string script) override;

  // Window callbacks (GTK signal handlers call these).
  void fire(const platform::WindowEvent& event);
  void on_page_message(WebviewWindow& window, const std::string& message, bridge::ReplySender reply);
  void on_page_committed(WebviewWindow& window);
  void on_destroyed(WebviewWindow& window);
  void on_automation_view_closed(WebviewWindow& window);
  UiThread& ui() { return ui_; }
  SchemeSources& sources() { return sources_; }
  // The handler of links that leave the page; empty when none is set.
  const std::function<void(const std::string&)>& external_link_handler() const { return external_link_; }

 private:
  WebviewWindow* find(const std::string& label) const;
  Result<WebviewWindow*> require(const std::string& label) const;

  UiThread& ui_;
  SchemeSources sources_;
  std::string app_origin_;
  std::map<std::string, std::unique_ptr<WebviewWindow>> windows_;
  // The native handle of each window, for threads other than the UI thread.
  mutable std::mutex handles_mutex_;
  std::map<std::string, uint64_t> handles_;
  std::unique_ptr<platform::X11WindowReader> reader_;  // opened on the first listing
  std::vector<platform::WindowEventListener> listeners_;
  PageMessageHandler message_handler_;
  std::function<void(const std::string&)> page_loaded_;
  std::string automation_label_;
  std::function<void()> automation_closed_;
  std::function<void(const std::string&)> external_link_;
  std::chrono::milliseconds release_delay_{3000};
  GdkScreen* screen_ = nullptr;  // whose composited-changed is followed
};

}  // namespace velnor::app::gtk
