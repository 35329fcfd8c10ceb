// The in-memory double of the platform: scriptable starting state (a
// scenario), a fake clock whose timers fire when time is advanced, and a dump
// of the final state. Used by host tests and by velnor-invoke.
#pragma once

#include <array>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/json.h"

#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_input_hooks.h"
#include "platform/fake/fake_overlay.h"
#include "platform/fake/fake_diagnostics.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/fake/fake_tray.h"
#include "platform/fake/fake_highlights.h"
#include "platform/fake/fake_text_recognition.h"
#include "platform/fake/fake_trash.h"
#include "platform/platform.h"

namespace velnor::platform {

class FakePlatform : public Clock,
                           public Screen,
                           public Windows,
                           public Clipboard,
                           public KeyInjector,
                           public System,
                           public Pointer,
                           public Opener {
 public:
  FakePlatform();
  // Applies a scenario on top of the defaults; fails on a malformed scenario.
  static Result<std::unique_ptr<FakePlatform>> from_scenario(const velnor::json& scenario);

  Platform platform();

  // Moves both clocks forward and fires the timers that fall due, in order.
  void advance(int64_t ms);
  // Milliseconds until the next timer falls due; nullopt when none is pending.
  std::optional<int64_t> next_timer_in() const;
  void set_cursor(Point p);
  void set_monitors(std::vector<Monitor> monitors);
  void set_foreground(std::optional<ForegroundProcess> fg);
  // PRIMARY holds `text` owned by `owner_pid` (nullopt text: no owner).
  void set_primary_selection(std::optional<std::string> text, std::optional<uint32_t> owner_pid = std::nullopt);
  // A program selects `text`: PRIMARY changes and the owner watch is told,
  // with the claim time `claimed_at_ms` on the clock of input event times (0:
  // unknown); false when no watch runs.
  bool publish_primary_selection(std::string text, uint32_t owner_pid, uint64_t claimed_at_ms = 0);
  // Another program takes the clipboard with these items.
  void set_clipboard(ClipboardContents contents, std::optional<uint32_t> owner_pid);
  // An owner that never answers: reads of CLIPBOARD or PRIMARY fail as timed out.
  void set_clipboard_hung(bool hung);
  void set_primary_hung(bool hung);
  // The foreground program copies `text` to the clipboard when it gets one of
  // `keys` ("ctrl+c", "ctrl+insert").
  void set_copy_on_key(std::optional<std::string> text, std::vector<std::string> keys = {"ctrl+c", "ctrl+insert"});
  // The modifiers the user holds, as the system sees them.
  void set_held_modifiers(ModifierFlags held);
  // Every simulated key event, oldest first ("down:ctrl", "up:shift", "down:a", "down:scan:0x2E").
  std::vector<std::string> key_strokes() const;
  // Facts the System double reports for a window.
  void set_window_facts(uint64_t window, WindowFacts facts);
  void set_os_version(OsVersion v);
  // Makes the next call of the named operation fail with `message`.
  void inject_failure(const std::string& operation, const std::string& message);
  std::vector<std::vector<std::string>> injected_chords() const;
  velnor::json dump_state() const;
  // The in-memory credential store that platform() hands out.
  FakeSecretStore& secrets() { return secrets_; }
  // The trash that platform() hands out.
  FakeTrash& trash() { return trash_; }
  // The accessibility tree that platform() hands out.
  FakeAccessibility& accessibility() { return accessibility_; }
  FakeTextRecognition& text_recognition() { return text_recognition_; }
  FakeHighlights& highlights() { return highlights_; }

  // Clock
  int64_t now_ms() const override;
  int64_t monotonic_ms() const override;
  uint64_t call_after(int64_t delay_ms, std::function<void()> fn) override;
  bool cancel(uint64_t timer_id) override;
  // Screen
  std::vector<Monitor> monitors() const override;
  std::optional<Point> cursor_position() const override;
  // Paints every pixel with position_pattern() of its desktop position; an
  // injected failure "capture:{monitor index}" (or the scenario's
  // "captureFailures": {"1": "text"}) makes that monitor's next capture fail.
  Result<SharedRgbaImage> capture(const Monitor& monitor) const override;
  // The same pattern for an area cut to the monitors' bounding box; an
  // injected failure "capture:area" makes the next one fail. Counted.
  Result<SharedRgbaImage> capture_area(const Rect& area) const override;
  int area_captures() const;
  std::vector<Rect> captured_areas() const;
  // The native selection overlay double that platform() hands out; the
  // scenario's "nativeOverlay" sets its script.
  FakeOverlays& overlays() { return overlays_; }
  // Windows
  void add_event_listener(WindowEventListener listener) override;
  // Delivers an event to the listeners as the real windows would.
  void fire_window_event(const WindowEvent& event);
  bool exists(const std::string& label) const override;
  std::vector<std::string> labels() const override;
  Outcome<> create(const std::string& label, const WindowSpec& spec) override;
  Outcome<> destroy(const std::string& label) override;
  std::optional<WindowState> state(const std::string& label) const override;
  Outcome<> show(const std::string& label, bool activate) override;
  Outcome<> hide(const std::string& label) override;
  Outcome<> focus(const std::string& label) override;
  Outcome<> set_position(const std::string& label, Point p) override;
  Outcome<> set_size(const std::string& label, int32_t width, int32_t height) override;
  Outcome<> set_always_on_top(const std::string& label, bool on) override;
  Outcome<> set_skip_taskbar(const std::string& label, bool skip) override;
  Outcome<> set_focusable(const std::string& label, bool focusable) override;
  Outcome<> set_maximized(const std::string& label, bool maximized) override;
  Outcome<> unminimize(const std::string& label) override;
  // A close request reaches the listeners as CloseRequested, as the user's would.
  Outcome<> request_close(const std::string& label) override;
  Outcome<> set_minimized(const std::string& label, bool minimized) override;
  Outcome<> set_ignore_cursor_events(const std::string& label, bool ignore) override;
  Outcome<> start_drag(const std::string& label) override;
  // Minimises the window as the user would.
  void minimize(const std::string& label);
  // A window whose show() succeeds but leaves it hidden (the window system ignored it).
  void ignore_shows(const std::string& label, bool ignore);
  // The notification area that platform() hands out.
  FakeTray& tray() { return tray_; }
  Result<uint64_t> native_handle(const std::string& label) const override;
  std::map<std::string, uint64_t> native_handles() const override;
  // The double's windows as the window system would list them.
  std::vector<OwnWindowInfo> own_windows() const override;
  // The native window probes and the process list that platform() hands out.
  FakeWindowProbes& probes() { return probes_; }
  FakeProcesses& processes() { return processes_; }
  Outcome<> set_min_size(const std::string& label, int32_t width, int32_t height) override;
  Outcome<> set_decorations(const std::string& label, bool on) override;
  Outcome<> run_script(const std::string& label, const std::string& script) override;
  // Steps the wall clock alone (the monotonic clock and timers are untouched).
  void step_wall_clock(int64_t ms);
  // Another program takes the focus: the focused window gets Blurred.
  void focus_elsewhere();
  // Minimum size last set for the window, when one was set.
  std::optional<std::pair<int32_t, int32_t>> min_size(const std::string& label) const;
  // Scripts run in the window's page, oldest first.
  std::vector<std::string> scripts_run(const std::string& label) const;
  Outcome<> set_webview_background(const std::string& label, uint8_t r, uint8_t g, uint8_t b, uint8_t a) override;
  // The webview background last set for the window, as {r, g, b, a}.
  std::optional<std::array<uint8_t, 4>> webview_background(const std::string& label) const;
  // Menus: the last popup and the menu bar of a window, and the user's choice of an item.
  Outcome<> popup_menu(const std::string& label, const MenuSpec& menu, std::optional<Point> at,
                       MenuActivation activation) override;
  Outcome<> set_menu_bar(const std::string& label, const std::optional<MenuSpec>& menu,
                         MenuActivation activation) override;
  Outcome<> run_editing_command(const std::string& label, const std::string& command) override;
  struct ShownMenu {
    MenuSpec menu;
    std::optional<Point> at;  // nullopt: at the cursor
    MenuActivation activation;
  };
  std::optional<ShownMenu> last_popup(const std::string& label) const;
  std::optional<ShownMenu> menu_bar(const std::string& label) const;
  std::vector<std::string> editing_commands(const std::string& label) const;
  // Pointer: the cursor of the Screen, a primary button and window frames by native handle.
  Result<Point> position() override;
  Result<bool> primary_button_down() override;
  Result<Rect> window_frame(uint64_t native_handle) override;
  void set_primary_button(bool down);
  // Opener: records what was opened.
  Outcome<> open_path(const std::string& path) override;
  std::vector<std::string> opened_paths() const;
  Outcome<> open_url(const std::string& url) override;
  std::vector<std::string> opened_urls() const;
  Outcome<> reveal(const std::vector<std::string>& paths) override;
  // Each reveal() call's items, oldest first.
  std::vector<std::vector<std::string>> revealed() const;
  // The default browser default_browser() answers; nullopt: none is set.
  void set_default_browser(std::optional<DefaultBrowser> browser);
  Result<DefaultBrowser> default_browser() override;
  Outcome<> spawn_detached(const std::string& program, const std::vector<std::string>& args) override;
  // Each spawn_detached() call as the program followed by its arguments, oldest first.
  std::vector<std::vector<std::string>> spawned() const;
  void set_external_link_handler(std::function<void(const std::string& url)> handler) override;
  // A link the page asked to open outside: false when no handler is set.
  bool follow_external_link(const std::string& url);
  // Clipboard
  Result<std::string> read_text() override;
  Outcome<> write_text(const std::string& text) override;
  Result<std::vector<std::string>> targets() override;
  Result<std::string> read_target(const std::string& target) override;
  Outcome<> write_contents(const ClipboardContents& contents) override;
  uint32_t sequence() override;
  Result<uint32_t> wait_for_change(uint32_t seen, int timeout_ms) override;
  std::optional<uint32_t> owner_pid() override;
  PrimaryRead read_primary(int timeout_ms) override;
  // KeyInjector
  Outcome<> send_chord(const std::vector<std::string>& keys) override;
  size_t send_keys(const std::vector<KeyStroke>& strokes) override;
  ModifierFlags logical_modifiers() override;
  // System
  std::optional<ForegroundProcess> foreground() const override;
  OsVersion os_version() const override;
  // Our own visible windows lie above the other programs' windows.
  TopLevelWindow window_at_point(Point p) const override;
  // Our focused window, else the foreground program's window.
  TopLevelWindow active_window() const override;
  TopLevelWindow top_level_of(uint64_t native_handle) const override;
  std::optional<std::string> process_name(uint32_t pid) const override;
  bool window_visible(uint64_t native_handle) const override;
  // Another program's top-level window (topmost first); the scenario's
  // "foreignWindows" [{"handle","pid","exe","x","y","width","height"}] adds them too.
  struct ForeignWindow {
    int64_t handle = 0;
    uint32_t pid = 0;
    std::string exe;
    Rect frame;
  };
  void add_foreign_window(ForeignWindow window);
  // Without an order set, the other programs' windows lie below our visible
  // windows (as window_at_point() has it). set_stacking_order() lists
  // handles (ours and other programs') bottom to top instead; a handle it
  // leaves out is not on screen.
  std::vector<StackedWindow> stacking_order() const override;
  uint64_t stacked_window_of(uint64_t native_handle) const override;
  void set_stacking_order(std::vector<uint64_t> bottom_to_top);
  // The desktop input double that platform() hands out.
  FakeInputHooks& input() { return input_; }
  std::optional<WindowFacts> window_facts(uint64_t window) const override;

 private:
  struct Timer {
    int64_t due_monotonic;
    uint64_t id;
    std::function<void()> fn;
  };
  std::optional<std::string> take_failure(const std::string& operation);
  Outcome<> with_window(const std::string& label, const std::string& operation,
                       const std::function<void(WindowState&)>& change);
  // Moves the focus to `label` (none: away from every window); answers the
  // Focused/Blurred events to fire once the lock is released.
  std::vector<WindowEvent> move_focus_locked(const std::optional<std::string>& label);
  void fire_all(const std::vector<WindowEvent>& events);

  mutable std::recursive_mutex mutex_;
  int64_t now_ms_ = 1700000000000;
  int64_t monotonic_ms_ = 0;
  uint64_t next_timer_id_ = 1;
  std::vector<Timer> timers_;
  // Every position a window was moved to, oldest first (label, x, y).
  std::vector<std::tuple<std::string, int32_t, int32_t>> window_moves_;
  std::vector<Monitor> monitors_;
  Point cursor_;
  std::map<std::string, WindowState> windows_;
  void take_clipboard_locked(ClipboardContents contents, std::optional<uint32_t> owner_pid);
  void apply_key_locked(const KeyStroke& stroke);
  ClipboardContents clipboard_;
  std::optional<uint32_t> clipboard_owner_;
  uint32_t clipboard_seq_ = 0;
  bool clipboard_hung_ = false;
  std::condition_variable_any clipboard_changed_;
  std::optional<std::string> primary_selection_;
  std::optional<uint32_t> primary_owner_;
  uint32_t primary_seq_ = 0;
  bool primary_hung_ = false;
  std::optional<std::string> copy_on_key_text_;
  std::vector<std::string> copy_on_key_keys_;
  ModifierFlags held_;
  std::vector<std::string> key_strokes_;
  std::map<uint64_t, WindowFacts> window_facts_;
  std::optional<ForegroundProcess> foreground_;
  OsVersion os_version_{true, 10, 0, 22631};
  std::vector<std::vector<std::string>> chords_;
  std::map<std::string, std::string> failures_;
  std::vector<WindowEventListener> listeners_;
  FakeTray tray_;
  struct WindowExtras {
    uint64_t native_handle = 0;
    std::optional<std::pair<int32_t, int32_t>> min_size;
    std::vector<std::string> scripts;
    std::optional<std::array<uint8_t, 4>> webview_background;
    std::optional<ShownMenu> popup;
    std::optional<ShownMenu> menu_bar;
    std::vector<std::string> editing_commands;
  };
  std::map<std::string, WindowExtras> extras_;
  uint64_t next_native_handle_ = 0x3a00001;
  WindowExtras& extras_locked(const std::string& label);
  FakeSecretStore secrets_;
  FakeTrash trash_;
  FakeAccessibility accessibility_;
  FakeTextRecognition text_recognition_;
  FakeHighlights highlights_;
  FakeWindowProbes probes_{*this};
  FakeProcesses processes_;
  bool primary_button_down_ = false;
  std::vector<std::string> opened_paths_;
  std::vector<std::string> opened_urls_;
  std::vector<std::vector<std::string>> revealed_;
  std::optional<DefaultBrowser> default_browser_;
  std::vector<std::vector<std::string>> spawned_;
  std::function<void(const std::string&)> external_link_handler_;
  std::vector<ForeignWindow> foreign_windows_;
  std::optional<std::vector<uint64_t>> stacking_order_;
  int64_t foreground_handle_ = 0x5000001;  // the foreground program's window
  std::optional<std::pair<std::string, uint64_t>> own_window_locked(uint64_t native_handle) const;
  FakeInputHooks input_{[this](Point p) { set_cursor(p); }};
  FakeOverlays overlays_;
  std::set<std::string> ignored_shows_;
  mutable std::map<std::string, std::string> capture_failures_;
  mutable std::vector<Rect> captured_areas_;
};

// The colour the double shows at a desktop position: red and green the low
// bytes of x and y, blue their next four bits (x low, y high).
inline std::array<uint8_t, 3> position_pattern(int32_t x, int32_t y) {
  return {uint8_t(x & 0xFF), uint8_t(y & 0xFF), uint8_t(((x >> 8) & 0x0F) | (((y >> 8) & 0x0F) << 4))};
}

}  // namespace velnor::platform
