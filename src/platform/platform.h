// The platform seam: one small interface per facility. The program uses the
// Linux implementation (platform/linux); host tests and velnor-invoke use the
// in-memory double (platform/fake). Logic above this line never includes a
// toolkit or X11 header.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

#include "support/result.h"

namespace velnor::platform {

class InputHooks;

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
};

struct Monitor {
  Rect bounds;     // physical pixels
  Rect work_area;  // bounds without panels and docks
  double scale = 1.0;
  // Device pixels per page pixel of a webview on this monitor (the toolkit's
  // monitor scale; 1.0 for a monitor that only splits the screen).
  double page_scale = 1.0;
};

// Straight RGBA pixels, rows top to bottom.
struct RgbaImage {
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
  int32_t width = 0;
  int32_t height = 0;
};
// Read-only pixels shared by every holder; freed with the last one.
using SharedRgbaImage = std::shared_ptr<const RgbaImage>;

struct OsVersion {
  bool known = false;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
};

struct ForegroundProcess {
  uint64_t window = 0;  // the top-level window in front (its X11 id); 0 when unknown
  uint32_t pid = 0;
  std::string exe;
  std::string title;
  std::string window_class;
};

// Wall clock, monotonic clock and timers driven by the same time source.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch.
  virtual int64_t now_ms() const = 0;
  // Milliseconds on a clock that never steps.
  virtual int64_t monotonic_ms() const = 0;
  // Runs fn (on a worker thread) once `delay_ms` has passed; answers an id for cancel().
  virtual uint64_t call_after(int64_t delay_ms, std::function<void()> fn) = 0;
  // Cancels a timer that has not fired; false when it already fired or is unknown.
  virtual bool cancel(uint64_t timer_id) = 0;
};

// Monitors and the pointer.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual std::vector<Monitor> monitors() const = 0;
  // Cursor position in physical pixels; nullopt when it cannot be read.
  virtual std::optional<Point> cursor_position() const = 0;
  // What the monitor shows now, as RGBA (alpha 255) of the bounds' size.
  virtual Result<SharedRgbaImage> capture(const Monitor& monitor) const {
    (void)monitor;
    return fail(std::string("screen capture unsupported on this platform"));
  }
  // What `area` of the desktop shows now (physical pixels), cut to the part
  // that lies on the screen; an error when none of it does.
  virtual Result<SharedRgbaImage> capture_area(const Rect& area) const {
    (void)area;
    return fail(std::string("screen capture unsupported on this platform"));
  }
};

// Input of a native selection overlay; points in physical desktop pixels.
enum class OverlayInputKind { Press, Release, Motion, Key, Repaint, Close };
enum class OverlayKey { Other, Enter, Escape, Close };  // Close: Alt+F4
struct OverlayInput {
  OverlayInputKind kind = OverlayInputKind::Motion;
  size_t window = 0;      // the monitor's window that received it
  Point point;            // Press, Release, Motion
  int button = 0;         // Press, Release: 1 left, 2 middle, 3 right
  OverlayKey key = OverlayKey::Other;
  uint64_t time_ms = 0;   // the window system's time of a press (double clicks)
  Rect area;              // Repaint: what to put on screen again, window coordinates
};

// A window's back buffer: rows of blue, green, red, unused bytes.
struct OverlayBuffer {
  uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
};

// Borderless windows over the monitors, above everything, owned by the
// thread that opened them; only wake() may come from another thread.
class OverlayWindows {
 public:
  virtual ~OverlayWindows() = default;
  // Maps every window showing its whole buffer and takes the keyboard on
  // `keyboard_window`.
  virtual Outcome<> show(size_t keyboard_window) = 0;
  // Waits for the next input; nullopt after wake(); an error when the
  // window system connection failed.
  virtual Result<std::optional<OverlayInput>> next_input() = 0;
  // Makes the waiting (or the next) next_input() return nullopt.
  virtual void wake() = 0;
  virtual OverlayBuffer buffer(size_t window) = 0;
  // Copies the area (window coordinates) of the buffer to the screen.
  virtual void put(size_t window, Rect area) = 0;
};

class Overlays {
 public:
  virtual ~Overlays() = default;
  // Creates hidden windows over the rectangles, in this order.
  virtual Result<std::unique_ptr<OverlayWindows>> open(const std::vector<Rect>& monitors) = 0;
  // Readies what windows over these rectangles draw with, so that the next
  // open() finds it (any thread, blocking); nothing where there is nothing
  // to ready or it is ready. A failure is left for open() to report.
  virtual void prepare(const std::vector<Rect>& monitors) { (void)monitors; }
};

// A menu as the toolkit shows it: a snapshot of the program's menu model.
enum class MenuItemKind { Normal, Submenu, Check, Icon, Separator, Predefined };
struct MenuItemSpec {
  uint64_t key = 0;  // names the item when the user chooses it
  MenuItemKind kind = MenuItemKind::Normal;
  std::string text;
  bool enabled = true;
  bool checked = false;      // Check items
  std::string accelerator;   // normalised ("Ctrl+Shift+K"); empty: none
  std::vector<uint8_t> icon_rgba;  // Icon items: icon_width * icon_height * 4 bytes
  int32_t icon_width = 0;
  int32_t icon_height = 0;
  std::vector<MenuItemSpec> items;  // Submenu items
};
struct MenuSpec {
  std::vector<MenuItemSpec> items;
};
// Called on the UI thread with the key of the item the user chose.
using MenuActivation = std::function<void(uint64_t key)>;

// What a window looks like from outside; positions and sizes in physical pixels.
struct WindowState {
  std::string label;
  Rect frame;
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focusable = true;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  double scale = 1.0;         // the monitor's scale factor where the window is
  std::string title;
  std::string theme = "light";  // "light" or "dark"
};

// One of the program's own top-level windows as the window system sees it
// (a debug listing); positions in physical screen pixels.
struct OwnWindowInfo {
  uint64_t handle = 0;       // the X window id
  std::string title;         // WM_NAME
  std::string window_class;  // WM_CLASS (its class part)
  bool mapped = false;       // viewable
  Rect frame;                // outer frame, window manager decorations included
  bool override_redirect = false;
  bool decorated = true;
  bool sensitive = true;
  bool keep_above = false;
  bool accepts_input = true;  // the WM_HINTS input hint
  bool skip_taskbar = false;
  bool utility = false;       // a utility or other non-normal window type
  bool rgba_visual = false;
  bool empty_input_shape = false;  // pointer events pass through
};

// How a window is created.
struct WindowSpec {
  std::string url;
  int32_t width = 800;
  int32_t height = 600;
  std::optional<int32_t> min_width;
  std::optional<int32_t> min_height;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool resizable = true;
  bool visible = true;
  bool skip_taskbar = false;
  bool focusable = true;
  bool shadow = true;   // drop shadow of an undecorated window
  bool centered = false;
  std::string title;
  std::string data_dir;  // website data folder of this window
};

// What a window created from `spec` is before anything moves or shows it.
inline WindowState initial_window_state(const std::string& label, const WindowSpec& spec) {
  WindowState s;
  s.label = label;
  s.frame = {0, 0, spec.width, spec.height};
  s.always_on_top = spec.always_on_top;
  s.skip_taskbar = spec.skip_taskbar;
  s.focusable = spec.focusable;
  s.decorations = spec.decorations;
  s.transparent = spec.transparent;
  s.resizable = spec.resizable;
  s.title = spec.title;
  return s;
}

enum class WindowEventKind {
  Focused,
  Blurred,
  Moved,
  Resized,
  CloseRequested,
  ScaleChanged,
  ThemeChanged,
  Destroyed,
  FileDragEnter,  // files from another program are dragged into the window
  FileDragOver,
  FileDragLeave,
  FileDrop,  // paths: the dropped local files
};

// Something that happened to a window; delivered on the UI thread.
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  Point position;             // Moved: new outer position (physical pixels)
  int32_t width = 0;          // Resized: new inner size (physical pixels)
  int32_t height = 0;
  double scale = 1.0;         // ScaleChanged
  std::string theme;          // ThemeChanged: "light" or "dark"
  std::vector<std::string> paths;  // FileDrop: local file paths, in the order dropped
};

using WindowEventListener = std::function<void(const WindowEvent&)>;

// Application windows by label. Every call runs on the UI thread. A close
// request from the user never closes a window by itself: the listener gets
// CloseRequested and decides (hide, or destroy()).
class Windows {
 public:
  virtual ~Windows() = default;
  // Adds a listener for every window's events.
  virtual void add_event_listener(WindowEventListener listener) = 0;
  virtual bool exists(const std::string& label) const = 0;
  virtual std::vector<std::string> labels() const = 0;
  virtual Outcome<> create(const std::string& label, const WindowSpec& spec) = 0;
  virtual Outcome<> destroy(const std::string& label) = 0;
  virtual std::optional<WindowState> state(const std::string& label) const = 0;
  // activate=false shows the window without taking focus.
  virtual Outcome<> show(const std::string& label, bool activate) = 0;
  virtual Outcome<> hide(const std::string& label) = 0;
  virtual Outcome<> focus(const std::string& label) = 0;
  virtual Outcome<> set_position(const std::string& label, Point p) = 0;
  virtual Outcome<> set_size(const std::string& label, int32_t width, int32_t height) = 0;
  virtual Outcome<> set_always_on_top(const std::string& label, bool on) = 0;
  virtual Outcome<> set_skip_taskbar(const std::string& label, bool skip) = 0;
  virtual Outcome<> set_focusable(const std::string& label, bool focusable) = 0;
  virtual Outcome<> set_maximized(const std::string& label, bool maximized) = 0;
  // Restores a minimised (iconified) window; a window that is not minimised is left as it is.
  virtual Outcome<> unminimize(const std::string& label) { return fail("unminimize unsupported for window " + label); }

  // The operations below answer an "unsupported" error until a backend provides them.
  // The native window id (the X11 window); fails while the window has none.
  virtual Result<uint64_t> native_handle(const std::string& label) const {
    return fail("native window handle unsupported for window " + label);
  }
  // Smallest outer size the user can resize the window to (physical pixels).
  virtual Outcome<> set_min_size(const std::string& label, int32_t, int32_t) {
    return fail("minimum size unsupported for window " + label);
  }
  // Whether the window manager frames the window (title bar with its menu and buttons).
  virtual Outcome<> set_decorations(const std::string& label, bool) {
    return fail("decorations unsupported for window " + label);
  }
  // Runs a script in the window's page without waiting for its result.
  virtual Outcome<> run_script(const std::string& label, const std::string&) {
    return fail("scripts unsupported for window " + label);
  }
  // Asks the window to close the way its close button does: listeners get
  // CloseRequested and decide; the window does not close by itself.
  virtual Outcome<> request_close(const std::string& label) {
    return fail("close request unsupported for window " + label);
  }
  // Minimises (iconifies) the window, or restores it.
  virtual Outcome<> set_minimized(const std::string& label, bool) {
    return fail("minimise unsupported for window " + label);
  }
  // Lets pointer events pass through the window to what lies below it.
  virtual Outcome<> set_ignore_cursor_events(const std::string& label, bool) {
    return fail("click-through unsupported for window " + label);
  }
  // Starts moving the window with the pointer while its primary button is held.
  virtual Outcome<> start_drag(const std::string& label) {
    return fail("window dragging unsupported for window " + label);
  }
  // Colour the window's webview paints behind its page (0 alpha: see-through).
  virtual Outcome<> set_webview_background(const std::string& label, uint8_t, uint8_t, uint8_t, uint8_t) {
    return fail("webview background unsupported for window " + label);
  }
  // Where a link goes that the user asked to open outside the page (a "_blank"
  // link, or a link clicked with Ctrl or Shift held) and that may leave it
  // (http, https, mailto, tel). Without a handler such clicks do what the
  // webview does by itself. Called before any window exists.
  virtual void set_external_link_handler(std::function<void(const std::string& url)>) {}
  // Shows a popup menu over the window at `at` (window-relative physical
  // pixels), or at the cursor when `at` is nullopt.
  virtual Outcome<> popup_menu(const std::string& label, const MenuSpec&, std::optional<Point>, MenuActivation) {
    return fail("popup menus unsupported for window " + label);
  }
  // Puts a menu bar at the top of the window; nullopt removes it.
  virtual Outcome<> set_menu_bar(const std::string& label, const std::optional<MenuSpec>&, MenuActivation) {
    return fail("menu bars unsupported for window " + label);
  }
  // The native handles of the windows that exist, by label (0 while a window
  // has none). Unlike the other calls it may come from any thread and never
  // waits for the UI thread.
  virtual std::map<std::string, uint64_t> native_handles() const { return {}; }
  // The process's own top-level windows, labelled or not, in stacking order.
  virtual std::vector<OwnWindowInfo> own_windows() const { return {}; }
  // Runs an editing command ("copy", "cut", "paste", "select_all", "undo",
  // "redo") in the window's page, as its keyboard shortcut would.
  virtual Outcome<> run_editing_command(const std::string& label, const std::string&) {
    return fail("editing commands unsupported for window " + label);
  }
};

// The pointer and window frames as a loop on a thread of its own reads them
// (a window drag); every call may come from any thread.
class Pointer {
 public:
  virtual ~Pointer() = default;
  // Pointer position in physical screen pixels.
  virtual Result<Point> position() = 0;
  // Whether the primary (left) button is held down.
  virtual Result<bool> primary_button_down() = 0;
  // Outer frame, in screen pixels, of the window with this native handle.
  virtual Result<Rect> window_frame(uint64_t native_handle) = 0;
};

// A native window's rectangle in screen coordinates.
struct NativeWindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// What the window system says of a native window and of the loop that serves it.
struct NativeWindowProbe {
  bool is_window = false;         // the window exists
  bool is_visible = false;        // viewable
  bool is_iconic = false;         // minimised
  bool is_zoomed = false;         // maximised both ways
  bool is_hung_app_window = false;  // its UI loop has run nothing for 5 s
  bool wm_null_responsive = false;  // its UI loop ran a no-op within 250 ms
  uint64_t wm_null_elapsed_ms = 0;
  uint32_t thread_id = 0;   // the UI thread
  uint32_t process_id = 0;  // the window's process
  std::optional<NativeWindowRect> rect;  // outer frame; nullopt when it cannot be read
};

// Probes native windows without the toolkit: any thread but the UI thread
// (the responsiveness test waits up to 250 ms for the UI loop).
class WindowProbes {
 public:
  virtual ~WindowProbes() = default;
  virtual NativeWindowProbe probe(uint64_t native_handle) = 0;
};

// One running process: its name and, where readable, its executable.
struct ProcessEntry {
  std::string name;
  std::optional<std::string> exe_path;
};

// The running processes and their icons; any thread.
class Processes {
 public:
  virtual ~Processes() = default;
  // A fresh snapshot of every process of the system, in the system's own order.
  virtual std::vector<ProcessEntry> snapshot() = 0;
  // The icon of an executable as a 32 x 32 RGBA PNG; nullopt when it has none.
  // May block (files, icon themes): run it on the blocking pool.
  virtual std::optional<std::vector<uint8_t>> icon_png(const std::string& exe_path) = 0;
};

struct DefaultBrowser {
  std::string executable;
  std::string command_line;
};

// Opens folders, files and URLs with the desktop's default handler.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Outcome<> open_path(const std::string& path) = 0;
  // Opens a URL with the handler set for its scheme; fails when the scheme has none.
  virtual Outcome<> open_url(const std::string& url) = 0;
  // Shows existing items selected in the file manager; where no file manager
  // can select them, their folders open instead.
  virtual Outcome<> reveal(const std::vector<std::string>& paths) = 0;
  // The program the desktop opens https links with: its executable and its
  // command line with the desktop's placeholders (an Exec line: "firefox %u").
  // Fails when no program is set for https links.
  virtual Result<DefaultBrowser> default_browser() = 0;
  // Starts a program with these arguments (no shell between) and does not
  // wait for it; the system's error text when it cannot start.
  virtual Outcome<> spawn_detached(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The text the accessibility tree exposes under a screen point (AT-SPI on
// Linux). `roles` name the object under the point and up to two of its
// ancestors, innermost first, by their AT-SPI role names ("text",
// "password text", "list item"); the texts come from the first of them that
// offers text.
struct AccessibleTextAtPoint {
  uint32_t pid = 0;                      // the object's process; 0 when unknown
  std::vector<std::string> roles;
  bool text_surface = false;             // one of them offers text
  std::optional<std::string> selection;  // its first selected range, when not empty
  std::optional<std::string> word;       // the word under the point
  std::optional<std::string> line;       // the line under the point
};

// Reads what programs expose to assistive technologies; any thread.
class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // The accessible text under a screen point (physical pixels). nullopt when
  // no accessible object lies there or nothing answered within `timeout_ms`.
  virtual std::optional<AccessibleTextAtPoint> text_at_point(Point point, int timeout_ms) = 0;
  // The text of the first object in the windows of process `pid` whose
  // accessible id is `id` (a browser's address field); nullopt when there is
  // none, it holds no text, or nothing answered within `timeout_ms`.
  virtual std::optional<std::string> text_by_accessible_id(uint32_t pid, const std::string& id, int timeout_ms) {
    (void)pid;
    (void)id;
    (void)timeout_ms;
    return std::nullopt;
  }
};

// The desktop's trash (freedesktop.org trash on Linux); any thread.
class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file or folder (a link itself, not its target) to the trash.
  // Fails where the file system has no trash; it never deletes instead.
  virtual Outcome<> move_to_trash(const std::string& path) = 0;
};

// The texts of clipboard failures, as the web UI receives them.
inline constexpr const char* kClipboardNotAvailable =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr const char* kClipboardOccupied =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr const char* kClipboardConversionFailed =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";
inline std::string clipboard_other_error(const std::string& detail) {
  return "Unknown error while interacting with the clipboard: " + detail;
}

// One format the clipboard offers: its target name ("UTF8_STRING",
// "image/png", "text/uri-list") and its bytes.
struct ClipboardItem {
  std::string target;
  std::string data;
};

// Everything a clipboard offered at one moment, to be offered again later.
struct ClipboardContents {
  std::vector<ClipboardItem> items;
  bool empty() const { return items.empty(); }
  // The bytes of `target`, when offered.
  const std::string* find(const std::string& target) const {
    for (const auto& item : items) {
      if (item.target == target) return &item.data;
    }
    return nullptr;
  }
};

// A read of the PRIMARY selection (the text selected right now in some program).
struct PrimaryRead {
  std::optional<std::string> text;     // absent: no owner, no text, or no answer in time
  std::optional<uint32_t> owner_pid;   // the owning process, when it can be told
  uint32_t sequence = 0;               // owner changes of PRIMARY seen so far
};

// The desktop clipboard (CLIPBOARD) and the PRIMARY selection. Every call may
// come from any thread and waits at most about a second for another program.
// Errors carry the kClipboard* texts above.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; kClipboardNotAvailable when it holds none.
  virtual Result<std::string> read_text() = 0;
  // Owns the clipboard with this text (an empty text too).
  virtual Outcome<> write_text(const std::string& text) = 0;
  // The targets the clipboard offers (meta targets such as TARGETS left out).
  virtual Result<std::vector<std::string>> targets() = 0;
  // The raw bytes of one target; kClipboardNotAvailable when it is not offered.
  virtual Result<std::string> read_target(const std::string& target) = 0;
  // Owns the clipboard and offers exactly these items.
  virtual Outcome<> write_contents(const ClipboardContents& contents) = 0;
  // Counts the clipboard's owner changes since the process started.
  virtual uint32_t sequence() = 0;
  // Waits until sequence() differs from `seen` or `timeout_ms` passed;
  // answers the sequence then. An error ends a watcher.
  virtual Result<uint32_t> wait_for_change(uint32_t seen, int timeout_ms) = 0;
  // The process that owns the clipboard, when it can be told.
  virtual std::optional<uint32_t> owner_pid() = 0;
  // Reads PRIMARY, waiting at most `timeout_ms` for its owner.
  virtual PrimaryRead read_primary(int timeout_ms) = 0;
};

enum class ModifierKey { Ctrl, Shift, Alt, Super };

// One key event to simulate: a modifier (pressing the left one, releasing
// every one that is down), a key by the keysym name it has in the current
// layout ("a", "Insert"), or a key by its PC scan code (the same physical key
// whatever the layout; `extended` for the 0xE0 keys).
struct KeyStroke {
  enum class Kind { Modifier, Keysym, ScanCode };
  Kind kind = Kind::Keysym;
  ModifierKey modifier = ModifierKey::Ctrl;
  std::string keysym;
  uint16_t scan_code = 0;
  bool extended = false;
  bool down = true;
};

// The modifiers the system believes to be down (simulated keys included).
struct ModifierFlags {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool operator==(const ModifierFlags&) const = default;
};

// Simulated keyboard input.
class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // Presses and releases a chord such as {"ctrl", "c"}.
  virtual Outcome<> send_chord(const std::vector<std::string>& keys) = 0;
  // Sends the events in order; answers how many were sent.
  virtual size_t send_keys(const std::vector<KeyStroke>& strokes) = 0;
  // The modifiers held right now, as the system sees them.
  virtual ModifierFlags logical_modifiers() = 0;
};

// A top-level window as the capture chain looks at it.
struct WindowFacts {
  std::string window_class;  // empty when it cannot be read
  uint32_t pid = 0;
  std::string focus_detail;  // the input focus as the system reports it
  std::string title;         // _NET_WM_NAME, else WM_NAME; empty when it has none
};

// A top-level window (the one the window manager manages) and its process;
// handle 0 means no window, pid 0 an unknown process.
struct TopLevelWindow {
  int64_t handle = 0;
  uint32_t pid = 0;
  bool operator==(const TopLevelWindow&) const = default;
};

// A window shown on the screen at the top of the window tree: a window
// manager's frame around a program's window, or an unmanaged window (a popup).
struct StackedWindow {
  uint64_t handle = 0;
  Rect frame;  // border included, physical screen pixels
  bool operator==(const StackedWindow&) const = default;
};

// Facts about the system and the other programs.
class System {
 public:
  virtual ~System() = default;
  virtual std::optional<ForegroundProcess> foreground() const = 0;
  virtual OsVersion os_version() const = 0;
  // The top-level window under a screen point; none where the platform cannot tell.
  virtual TopLevelWindow window_at_point(Point) const { return {}; }
  // The active (foreground) top-level window; none where the platform cannot tell.
  virtual TopLevelWindow active_window() const { return {}; }
  // The top-level window that holds a native window (itself when it is one).
  virtual TopLevelWindow top_level_of(uint64_t native_handle) const { return {int64_t(native_handle), 0}; }
  // The lower-cased file name of a process's executable; nullopt when it cannot be read.
  virtual std::optional<std::string> process_name(uint32_t) const { return std::nullopt; }
  // Whether a native window is shown (mapped); false where the platform cannot tell.
  virtual bool window_visible(uint64_t) const { return false; }
  // The windows shown at the top of the window tree, bottom to top: one that
  // comes later covers the earlier ones where they overlap. Empty where the
  // platform cannot tell.
  virtual std::vector<StackedWindow> stacking_order() const { return {}; }
  // The entry of stacking_order() that holds a native window (itself when it
  // is one); 0 when it is gone or the platform cannot tell.
  virtual uint64_t stacked_window_of(uint64_t) const { return 0; }
  // Facts about a top-level window; nullopt when it is gone.
  virtual std::optional<WindowFacts> window_facts(uint64_t window) const {
    (void)window;
    return std::nullopt;
  }
  // The title of a window as in its facts, without the rest of them; empty when it has none or is gone.
  virtual std::string window_title(uint64_t window) const {
    auto facts = window_facts(window);
    return facts ? facts->title : std::string();
  }
};

// Secrets in the desktop's credential store (the Secret Service on Linux),
// one entry per service and account. Calls may block on D-Bus: run them on
// the blocking pool. When no credential store is reachable every call fails
// with a message that says so; nothing falls back to a file.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The entry's secret; nullopt when there is no entry.
  virtual Result<std::optional<std::string>> get(const std::string& service, const std::string& account) = 0;
  // Creates or replaces the entry.
  virtual Outcome<> set(const std::string& service, const std::string& account, const std::string& secret) = 0;
  // Removes the entry; a missing entry counts as removed.
  virtual Outcome<> remove(const std::string& service, const std::string& account) = 0;
  // The accounts that have an entry under the service.
  virtual Result<std::vector<std::string>> accounts(const std::string& service) = 0;
};

// What happened to the tray icon; positions in physical screen pixels.
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class TrayButton { Left, Right, Middle };
struct TrayEvent {
  TrayEventKind kind = TrayEventKind::Click;
  TrayButton button = TrayButton::Left;
  bool released = true;  // Click: the button went up (false: it went down)
  double x = 0;
  double y = 0;
};
using TrayEventListener = std::function<void(const TrayEvent&)>;

struct TrayIconSpec {
  std::string id;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes; empty: a stock icon
  int32_t width = 0;
  int32_t height = 0;
  std::string tooltip;
  std::string title;                  // text beside the icon, where the desktop shows one
  std::optional<MenuSpec> menu;       // shown on a right click (and a left one when asked)
  MenuActivation on_menu;             // the user chose an item of `menu`
  bool show_menu_on_left_click = false;
  bool visible = true;
};

// The notification-area icons, by id. Every call and event is on the UI thread.
class Tray {
 public:
  virtual ~Tray() = default;
  // Creates the icon (once per id); fails when the icon cannot be made.
  virtual Outcome<> create(const TrayIconSpec& spec, TrayEventListener listener) = 0;
  // Replaces everything about the icon `spec.id` (image, texts, menu, visibility).
  virtual Outcome<> update(const TrayIconSpec& spec) { return fail("tray icon updates unsupported: " + spec.id); }
  // Takes the icon away; an unknown id is an error.
  virtual Outcome<> remove(const std::string& id) { return fail("tray icon removal unsupported: " + id); }
};

// The facilities of one platform. The owner keeps the implementations alive.
// One recognised word; pixels of the image the engine was given.
struct RecognizedWord {
  std::string text;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// What an engine read in an image: its lines of words, in the engine's
// order, and its own text of the whole image.
struct RecognizedPage {
  std::vector<std::vector<RecognizedWord>> lines;
  std::string text;
};

// Straight 8-bit RGBA pixels, rows top to bottom, `stride` bytes apart; the
// caller keeps them alive during the call.
struct RgbaView {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
};

// An engine initialised for one set of language packs. It serves one caller
// at a time; it is expensive to make and cheap to reuse.
class TextRecognitionEngine {
 public:
  virtual ~TextRecognitionEngine() = default;
  // Reads the text of an image shown at `scale` times 96 dots per inch.
  virtual Result<RecognizedPage> recognize(const RgbaView& image, double scale) = 0;
};

// Text recognition (Tesseract on Linux); any thread.
class TextRecognition {
 public:
  virtual ~TextRecognition() = default;
  // The installed language packs by their data names ("eng", "chi_sim"), sorted.
  virtual std::vector<std::string> installed_packs() = 0;
  // An engine for these packs (all installed); the engine's error text otherwise.
  virtual Result<std::unique_ptr<TextRecognitionEngine>> create_engine(const std::vector<std::string>& packs) = 0;
};

// How the word highlight draws its outline.
struct HighlightStyle {
  uint8_t red = 0xB6;
  uint8_t green = 0xF0;
  uint8_t blue = 0x00;
  float border_width = 2.0f;
  float corner_radius = 4.0f;
};

// The outline window of the word highlight: topmost, never focused, pointer
// events pass through it. Every call comes from the one thread that made it.
class HighlightSurface {
 public:
  virtual ~HighlightSurface() = default;
  // Draws the outline inside `frame` (its own size) and shows the window there.
  virtual Outcome<> show(const Rect& frame, const HighlightStyle& style) = 0;
  virtual void hide() = 0;
  // Keeps the window out of screen captures (on X11: unmapped until lifted).
  virtual Outcome<> set_capture_excluded(bool excluded) = 0;
  // Handles the window system's pending events.
  virtual void pump() {}
};

class HighlightSurfaces {
 public:
  virtual ~HighlightSurfaces() = default;
  // A new hidden outline window; the calling thread owns it.
  virtual Result<std::unique_ptr<HighlightSurface>> create() = 0;
};

struct Platform {
  Clock* clock = nullptr;
  Screen* screen = nullptr;
  Windows* windows = nullptr;
  Clipboard* clipboard = nullptr;
  KeyInjector* keys = nullptr;
  System* system = nullptr;
  Tray* tray = nullptr;  // nullptr: no notification area on this platform
  SecretStore* secrets = nullptr;  // nullptr: no credential store on this platform
  Pointer* pointer = nullptr;      // nullptr: the pointer cannot be followed
  Opener* opener = nullptr;        // nullptr: nothing opens folders or URLs
  InputHooks* input = nullptr;     // nullptr: desktop input cannot be watched
  WindowProbes* probes = nullptr;  // nullptr: native windows cannot be probed
  Processes* processes = nullptr;  // nullptr: processes cannot be listed
  Trash* trash = nullptr;          // nullptr: nothing can be moved to a trash
  Accessibility* accessibility = nullptr;  // nullptr: no accessibility tree can be read
  TextRecognition* ocr = nullptr;  // nullptr: no text recognition on this platform
  HighlightSurfaces* highlights = nullptr;  // nullptr: no outline window on this platform
  Overlays* overlays = nullptr;    // nullptr: no native selection overlay
};

}  // namespace velnor::platform
