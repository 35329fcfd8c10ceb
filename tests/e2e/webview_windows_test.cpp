// The GTK + WebKitGTK windows under a real X server with a window manager
// (run_with_wm.sh starts Xvfb and openbox): showing with and without taking
// the focus, geometry, close requests, and pages loaded from an asset table
// talking to the host through the `ipc` handler, and link clicks that leave
// the page.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "app/gtk/gtk_ui_thread.h"
#include "app/gtk/webview_windows.h"
#include "assets/asset_packing.h"
#include "context/content_security_policy.h"

namespace velnor::app::gtk {
namespace {

using namespace std::chrono_literals;
using platform::WindowEventKind;

// Runs the main loop until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  // Measured on the steady clock, so a change of the system time can neither shorten nor stretch
  // the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Dispatches whatever is ready without blocking, so `done` is judged after callbacks that are
    // already queued have run. The windows' events and page messages arrive through this loop, so
    // a test that waits by other means would not see them.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    // The pause gives the web process, the X server and the window manager time to act, and keeps
    // the wait from spinning at full load.
    std::this_thread::sleep_for(5ms);
  }
  // One last look for a condition that came true during the final sleep. With a zero timeout the
  // loop is skipped and this is the only check, with no events dispatched.
  return done();
}

// The predicate never holds, so the loop runs for the whole time and the false result is dropped.
// Tests use it where nothing must happen, since an absence can't be waited for, and to let the
// window manager settle.
void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

// `answered` is posted only once the promise of `hello` has resolved, so its arrival proves both
// directions of the channel. The script runs while the head is parsed, so the host must have put
// `__VELNOR_WINDOW__` in place before that.
const std::string kPage = R"(<!doctype html><html><head><script>
  const ipc = window.webkit.messageHandlers.ipc;
  ipc.postMessage(JSON.stringify({cmd: 'hello', args: {label: window.__VELNOR_WINDOW__.label}}))
     .then((reply) => ipc.postMessage(JSON.stringify({cmd: 'answered', args: {reply}})));
</script></head><body>page</body></html>)";

// Links a page may click, one 40 px row each: to new windows, and inside the app.
const std::string kLinksPage = R"(<!doctype html><html><head><style>
  body { margin: 0; } a { display: block; height: 40px; }
</style></head><body>
  <a id="blank-web" href="https://example.com/blank" target="_blank">a</a>
  <a id="blank-mail" href="mailto:help@example.com" target="_blank">b</a>
  <a id="blank-app" href="/elsewhere" target="_blank">c</a>
  <a id="web" href="https://example.com/plain">d</a>
  <a id="inside" href="/next">e</a>
</body></html>)";

// A transparent page with one opaque card at (20, 10), 100 x 30; `moveCard`
// moves it.
const std::string kCardPage = R"(<!doctype html><html><head><style>
  html, body { margin: 0; background: transparent; }
  #card { position: absolute; left: 20px; top: 10px; width: 100px; height: 30px; background: rgb(40, 60, 200); }
</style></head><body><div id="card"></div><script>
  window.moveCard = (x, y) => { const c = document.getElementById('card'); c.style.left = x + 'px'; c.style.top = y + 'px'; };
</script></body></html>)";

// One message as the handler received it. `label` and `url` come from the host side of the call,
// while `message` is what the page itself claimed, so a test can compare the two.
struct Message {
  std::string label;
  std::string url;
  json message;
};

// Shared setup: one window host serving the pages above, with its events and page messages
// recorded in arrival order. Tests act through `windows_`, pump the main loop and then read
// `events_` and `messages_`. GoogleTest builds a fresh fixture for each test, so labels and
// records don't carry over.
class WebviewWindowsTest : public ::testing::Test {
 protected:
  WebviewWindowsTest()
      : assets_({{"/index.html", kPage}, {"/links.html", kLinksPage}, {"/next.html", kPage}, {"/card.html", kCardPage}}),
        windows_(ui_, SchemeSources{&assets_.table(), VELNOR_CONTENT_SECURITY_POLICY, {}, nullptr, &ui_},
                 "velnor://localhost") {
    // Events are only appended, so tests count them or compare with an earlier count instead of
    // resetting the list.
    windows_.add_event_listener([this](const platform::WindowEvent& e) { events_.push_back(e); });
    windows_.set_message_handler([this](const std::string& label, const std::string& url, const std::string& text,
                                        bridge::ReplySender reply) {
      // Parsing is told not to throw, but the `value` call below needs a JSON object, so test
      // pages must post objects.
      json parsed = json::parse(text, nullptr, false);
      // Recorded before the reply, so `hello` stands in the list ahead of the `answered` that the
      // reply sets off.
      messages_.push_back({label, url, parsed});
      // `hello` gets a payload of its own, which lets a test tell that the page received this
      // answer and not the plain one given to other commands.
      reply(parsed.value("cmd", "") == "hello" ? R"({"ok":"welcome"})" : R"({"ok":null})");
    });
  }

  // Windows start hidden so that each test chooses how they are first shown. They have no
  // decorations, so the frame's origin is also the page's origin, which the click positions rely
  // on.
  platform::WindowSpec spec(bool focusable = true) {
    platform::WindowSpec s;
    s.url = "/";
    s.width = 300;
    s.height = 200;
    s.visible = false;
    s.decorations = false;
    s.focusable = focusable;
    return s;
  }

  // The state is dereferenced unchecked, so the label must name an existing window.
  bool focused(const std::string& label) { return windows_.state(label)->focused; }
  std::string frame_text(const std::string& label) {
    auto f = windows_.state(label)->frame;
    return std::to_string(f.x) + "," + std::to_string(f.y) + " " + std::to_string(f.width) + "x" + std::to_string(f.height);
  }
  size_t count(const std::string& label, WindowEventKind kind) {
    size_t n = 0;
    // The comparison yields 0 or 1, which is added up directly.
    for (const auto& e : events_) n += e.label == label && e.kind == kind;
    return n;
  }
  // Returns the first match, so a command posted twice yields the earlier message. The pointer
  // leads into `messages_` and can dangle once another message is appended, so don't keep it
  // across pumping.
  const Message* find_message(const std::string& label, const std::string& cmd) {
    for (const auto& m : messages_) {
      if (m.label == label && m.message.value("cmd", "") == cmd) return &m;
    }
    return nullptr;
  }

  // `ui_` and `assets_` must stay declared before `windows_`: its constructor takes references and
  // pointers to them, and members are destroyed in reverse order, so they also outlive it.
  GtkUiThread ui_;
  assets::PackedAssets assets_;
  WebviewWindows windows_;
  std::vector<platform::WindowEvent> events_;
  std::vector<Message> messages_;
};

// Separates being shown from being focused: the second window becomes visible while the first
// keeps the focus, and only an explicit focus call moves it.
TEST_F(WebviewWindowsTest, ShowWithoutActivationLeavesTheFocusWhereItWas) {
  ASSERT_TRUE(windows_.create("main", spec()));
  ASSERT_TRUE(windows_.create("capsule", spec()));
  ASSERT_TRUE(windows_.native_handle("main")) << "the native window exists before the first show";
  ASSERT_TRUE(windows_.show("main", true));
  ASSERT_TRUE(pump_until([&] { return focused("main"); })) << "an activating show takes the focus";

  ASSERT_TRUE(windows_.set_position("capsule", {400, 300}));
  ASSERT_TRUE(windows_.show("capsule", false));
  // A stolen focus would arrive late, through the window manager, so checking straight after the
  // show would prove nothing.
  pump_for(800ms);
  EXPECT_TRUE(windows_.state("capsule")->visible);
  EXPECT_TRUE(focused("main"));
  EXPECT_FALSE(focused("capsule"));
  // The state alone would miss a focus that came and went during the wait, so the events are
  // counted too.
  EXPECT_EQ(count("capsule", WindowEventKind::Focused), 0u);

  ASSERT_TRUE(windows_.focus("capsule"));
  // Both halves are awaited together, because gaining and losing the focus are reported for
  // different windows and need not arrive at once.
  ASSERT_TRUE(pump_until([&] { return focused("capsule") && !focused("main"); }));
  EXPECT_GE(count("main", WindowEventKind::Blurred), 1u);
}

TEST_F(WebviewWindowsTest, AHiddenWindowIsNotFocusedAndBlursOnce) {
  ASSERT_TRUE(windows_.create("main", spec()));
  ASSERT_TRUE(windows_.create("translation", spec()));
  ASSERT_TRUE(windows_.show("main", true));
  ASSERT_TRUE(pump_until([&] { return focused("main"); }));
  ASSERT_TRUE(windows_.show("translation", true));
  ASSERT_TRUE(pump_until([&] { return focused("translation"); }));
  // Baselines taken after the window has gained the focus, so the later checks measure what the
  // hide adds and not what the shows caused.
  size_t blurs = count("translation", WindowEventKind::Blurred);
  size_t focuses = count("translation", WindowEventKind::Focused);

  ASSERT_TRUE(windows_.hide("translation"));
  // Checked before any pumping: the state has to change within `hide` itself, without waiting for
  // the X server to report the loss.
  EXPECT_FALSE(focused("translation")) << "no focus is left on a hidden window";
  ASSERT_TRUE(pump_until([&] { return count("translation", WindowEventKind::Blurred) > blurs; }));
  pump_for(800ms);  // later focus changes of the server arrive meanwhile
  EXPECT_FALSE(focused("translation"));
  // Two sources could report this blur, the hide and the server's later focus change. The exact
  // count shows they are merged into one event.
  EXPECT_EQ(count("translation", WindowEventKind::Blurred), blurs + 1) << "one blur for one hide";
  EXPECT_EQ(count("translation", WindowEventKind::Focused), focuses);
}

TEST_F(WebviewWindowsTest, AWindowThatTakesNoFocusNeverGetsIt) {
  ASSERT_TRUE(windows_.create("main", spec()));
  ASSERT_TRUE(windows_.create("toast", spec(false)));
  ASSERT_TRUE(windows_.show("main", true));
  ASSERT_TRUE(pump_until([&] { return focused("main"); }));
  // Asking for activation and then for the focus both succeed on such a window. They report no
  // error; the window simply does not receive the focus.
  ASSERT_TRUE(windows_.show("toast", true));
  ASSERT_TRUE(windows_.focus("toast"));
  pump_for(800ms);
  EXPECT_FALSE(focused("toast"));
  EXPECT_TRUE(focused("main"));
}

TEST_F(WebviewWindowsTest, GeometryCloseRequestsAndDestroy) {
  ASSERT_TRUE(windows_.create("translation", spec()));
  // Position and size are set while the window is still hidden, so this also checks that they
  // survive until it is mapped.
  ASSERT_TRUE(windows_.set_position("translation", {120, 140}));
  ASSERT_TRUE(windows_.set_size("translation", 420, 610));
  ASSERT_TRUE(windows_.show("translation", false));
  // All four values are awaited together, since the window manager may apply the move and the
  // resize in separate steps.
  ASSERT_TRUE(pump_until([&] {
    auto f = windows_.state("translation")->frame;
    return f.x == 120 && f.y == 140 && f.width == 420 && f.height == 610;
  })) << frame_text("translation");
  ASSERT_TRUE(windows_.set_position("translation", {200, 220}));
  ASSERT_TRUE(pump_until([&] { return count("translation", WindowEventKind::Moved) > 0; }));
  // This is the test's only window so far, so the latest event has to carry its label.
  EXPECT_EQ(events_.back().label, "translation");

  ASSERT_TRUE(windows_.request_close("translation"));
  pump_for(100ms);
  EXPECT_EQ(count("translation", WindowEventKind::CloseRequested), 1u);
  EXPECT_TRUE(windows_.exists("translation")) << "a close request never closes by itself";

  ASSERT_TRUE(windows_.hide("translation"));
  // From here on nothing is pumped: `hide`, `destroy` and the `Destroyed` event have to take
  // effect before their calls return.
  EXPECT_FALSE(windows_.state("translation")->visible);
  ASSERT_TRUE(windows_.destroy("translation"));
  EXPECT_FALSE(windows_.exists("translation"));
  EXPECT_EQ(count("translation", WindowEventKind::Destroyed), 1u);
  EXPECT_EQ(windows_.show("translation", true).error(), "window not found: translation");
  // The first create succeeds and the second fails, because a label can name only one live window
  // at a time.
  EXPECT_EQ(windows_.create("x", spec()).ok(), true);
  EXPECT_EQ(windows_.create("x", spec()).error(), "a window with label `x` already exists");
}

TEST_F(WebviewWindowsTest, PagesTalkToTheHostAndHostScriptsReachThem) {
  ASSERT_TRUE(windows_.create("main", spec()));
  auto translation = spec();
  // The asset table has no entry of this name, yet the page has to load and say hello, so the test
  // depends on such a path being served with the start page.
  translation.url = "/translation";
  ASSERT_TRUE(windows_.create("translation", translation));
  // Neither window is ever shown here, so the pages must load and run their scripts while hidden.
  ASSERT_TRUE(pump_until([&] { return find_message("main", "answered") && find_message("translation", "answered"); }));
  const Message* hello = find_message("main", "hello");
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->url, "velnor://localhost/");
  EXPECT_EQ(hello->message["args"]["label"], "main") << "each page knows its window";
  // The page gets the reply as the text the host sent, not as a parsed object, hence the
  // comparison with a raw string.
  EXPECT_EQ(find_message("main", "answered")->message["args"]["reply"], R"({"ok":"welcome"})");
  EXPECT_EQ(find_message("translation", "hello")->url, "velnor://localhost/translation");

  windows_.evaluate("translation",
                    "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'from-host-script'}))");
  ASSERT_TRUE(pump_until([&] { return find_message("translation", "from-host-script") != nullptr; }));
  // A script evaluated in one window must not run in the other. By now the message has come from
  // `translation`, so a copy from `main` would be a leak between them.
  EXPECT_EQ(find_message("main", "from-host-script"), nullptr);
}

TEST_F(WebviewWindowsTest, LinksThatAskToLeaveThePageGoToTheHandler) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool for real clicks";
  std::vector<std::string> opened;
  // The handler holds `opened` by reference and appends to it, so the order of the clicks can be
  // checked as well as their targets.
  windows_.set_external_link_handler([&](const std::string& url) { opened.push_back(url); });
  auto links = spec();
  links.url = "/links.html";
  links.visible = true;
  ASSERT_TRUE(windows_.create("main", links));
  ASSERT_TRUE(pump_until([&] { return windows_.page_url("main") == "velnor://localhost/links.html"; }));
  // The address can change before the links are laid out and ready for input, so the clicks wait a
  // little longer.
  pump_for(500ms);
  // Read once and used for all the clicks, which holds because nothing in this test moves the
  // window.
  auto frame = windows_.state("main")->frame;
  // A real click (synthetic page events carry no modifiers) on row `row`, with keys held.
  auto click = [&](int row, const std::string& keys) {
    // Aims at the middle of a row: for row 3 this is y + 3 * 40 + 20 = y + 140, halfway down the
    // row that spans 120 to 160. The links are blocks as wide as the page, so x + 20 falls inside
    // each of them.
    std::string command = "xdotool mousemove " + std::to_string(frame.x + 20) + " " +
                          std::to_string(frame.y + row * 40 + 20);
    // The keys are released in the same command. One left down would alter the clicks that follow,
    // and other tests on this display too.
    if (!keys.empty()) command += " keydown " + keys;
    command += " click 1";
    if (!keys.empty()) command += " keyup " + keys;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    pump_for(400ms);
    // No click made through this helper may navigate the window itself, whether its link was
    // handed over or dropped.
    ASSERT_EQ(windows_.page_url("main"), "velnor://localhost/links.html") << "row " << row << " keys " << keys;
  };
  click(0, "");           // _blank web link: leaves
  click(1, "");           // _blank mailto link: leaves
  click(2, "");           // _blank app link: dropped
  click(3, "ctrl");       // web link with Ctrl: leaves
  click(3, "shift");      // web link with Shift: leaves
  click(4, "ctrl");       // app link with Ctrl: dropped
  // Six clicks give four addresses: the two app links, rows 2 and 4, add nothing, and row 3
  // appears twice for its two modifiers.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/blank", "mailto:help@example.com",
                                              "https://example.com/plain", "https://example.com/plain"}));
  EXPECT_EQ(windows_.labels(), std::vector<std::string>{"main"}) << "no click opened a window";

  // Row 4 again, at 4 * 40 + 20 = 180, now with no key held. It bypasses the helper because that
  // one insists the page stays where it is.
  ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(frame.x + 20) + " " + std::to_string(frame.y + 180) +
                         " click 1").c_str()), 0);
  EXPECT_TRUE(pump_until([&] { return windows_.page_url("main") == "velnor://localhost/next"; }))
      << "a plain click on a page link still navigates";
  EXPECT_EQ(opened.size(), 4u);
}

// The client windows the window manager stacks, bottom to top (_NET_CLIENT_LIST_STACKING).
std::vector<uint64_t> stacking_order() {
  // Uses GDK's own connection, so the caller must have GTK initialised. If the property is missing
  // or has another format, the result is an empty list.
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Atom property = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::vector<uint64_t> out;
  // The limit of 4096 counts 32-bit units, which is one window each here.
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 4096, False, XA_WINDOW, &type, &format,
                         &count, &left, &data) == Success &&
      data && format == 32) {
    // Xlib hands out format 32 items as an array of `long`, which is 64 bits wide on 64-bit Linux.
    // Reading them as 32-bit integers would split each id in two.
    auto* ids = reinterpret_cast<unsigned long*>(data);
    out.assign(ids, ids + count);
  }
  if (data) XFree(data);
  return out;
}

TEST_F(WebviewWindowsTest, AWindowShownWithoutActivationIsStackedAboveTheActiveOne) {
  ASSERT_TRUE(windows_.create("main", spec()));
  ASSERT_TRUE(windows_.create("translation", spec()));
  // At 300 x 200 each, windows at (100, 100) and (150, 150) overlap, so being stacked below would
  // really cover part of the panel.
  ASSERT_TRUE(windows_.set_position("main", {100, 100}));
  ASSERT_TRUE(windows_.set_position("translation", {150, 150}));
  ASSERT_TRUE(windows_.show("main", true));
  ASSERT_TRUE(pump_until([&] { return focused("main"); }));
  const uint64_t main = *windows_.native_handle("main");
  const uint64_t panel = *windows_.native_handle("translation");
  // Both windows must be in the list; a missing one counts as not above. The list runs from bottom
  // to top, so a later position means higher on the screen.
  auto above_main = [&] {
    auto order = stacking_order();
    auto m = std::find(order.begin(), order.end(), main), t = std::find(order.begin(), order.end(), panel);
    return m != order.end() && t != order.end() && t > m;
  };
  // The way a panel is shown for the clipboard or a shortcut: mapped without
  // the focus, raised through the topmost band and dropped back to the normal one.
  ASSERT_TRUE(windows_.show("translation", false));
  ASSERT_TRUE(windows_.set_always_on_top("translation", true));
  ASSERT_TRUE(windows_.set_always_on_top("translation", false));
  EXPECT_TRUE(pump_until(above_main)) << "the window is stacked under the active one";
  pump_for(500ms);  // the window manager's later restacking must not bury it again
  EXPECT_TRUE(above_main());
  EXPECT_TRUE(focused("main")) << "the active window keeps the focus";
  EXPECT_FALSE(focused("translation"));

  // Shown again after a hide, with the active window raised meanwhile.
  ASSERT_TRUE(windows_.hide("translation"));
  // Focusing `main` while the panel is hidden puts it in front, so the second show can't succeed
  // merely by keeping the old order.
  ASSERT_TRUE(windows_.focus("main"));
  pump_for(300ms);
  ASSERT_TRUE(windows_.show("translation", false));
  EXPECT_TRUE(pump_until(above_main)) << "a second show is stacked under the active one";
  EXPECT_TRUE(focused("main"));
}

TEST_F(WebviewWindowsTest, TheCapsuleWindowTakesEverySizeItIsGiven) {
  // The capsule's window as the program makes it: resizable (its bar and
  // popups set its size), undecorated, created at 300 x 50.
  auto capsule = spec(false);
  capsule.resizable = true;
  capsule.transparent = true;
  capsule.always_on_top = true;
  capsule.skip_taskbar = true;
  capsule.width = 300;
  capsule.height = 50;
  ASSERT_TRUE(windows_.create("capsule", capsule));
  ASSERT_TRUE(windows_.set_position("capsule", {200, 200}));
  // Waits for the window in `own_windows` to be mapped with exactly this size, so a size that was
  // accepted but not applied fails. The windows are matched by native handle, as the entries are
  // searched without a label.
  auto on_screen = [&](int32_t width, int32_t height) {
    return pump_until([&] {
      for (const auto& w : windows_.own_windows()) {
        if (w.handle == *windows_.native_handle("capsule")) return w.mapped && w.frame.width == width && w.frame.height == height;
      }
      return false;
    });
  };
  // Only for failure messages: the size the window really has, or `none` when it isn't listed.
  auto actual = [&] {
    for (const auto& w : windows_.own_windows()) {
      if (w.handle == *windows_.native_handle("capsule")) return std::to_string(w.frame.width) + "x" + std::to_string(w.frame.height);
    }
    return std::string("none");
  };
  // Shown once at the size it was made with (the light window's first use), then hidden.
  ASSERT_TRUE(windows_.show("capsule", false));
  EXPECT_TRUE(on_screen(300, 50)) << actual();
  ASSERT_TRUE(windows_.hide("capsule"));
  pump_for(100ms);
  // Resized while hidden. The width of 92 is below the 300 it was created with, so the creation
  // size must not act as a minimum.
  ASSERT_TRUE(windows_.set_size("capsule", 92, 56));
  ASSERT_TRUE(windows_.show("capsule", false));
  EXPECT_TRUE(on_screen(92, 56)) << "narrower than its first size: " << actual();
  // A popup opens below the bar, then closes.
  ASSERT_TRUE(windows_.set_size("capsule", 300, 273));
  EXPECT_TRUE(on_screen(300, 273)) << actual();
  // Shrinking on screen from 300 x 273 to 92 x 56 checks that the popup's size doesn't become a
  // new lower limit either.
  ASSERT_TRUE(windows_.set_size("capsule", 92, 56));
  EXPECT_TRUE(on_screen(92, 56)) << "back to the bar after the popup: " << actual();
  // The next show, after a hide.
  ASSERT_TRUE(windows_.hide("capsule"));
  pump_for(100ms);
  ASSERT_TRUE(windows_.set_size("capsule", 120, 56));
  ASSERT_TRUE(windows_.show("capsule", false));
  EXPECT_TRUE(on_screen(120, 56)) << actual();
}

// Toplevel widgets of a type that are on screen now.
size_t mapped_toplevels(GType type) {
  // In GTK 3 a popup menu sits inside a toplevel window of its own, so the type is compared with
  // the toplevel's child and not with the toplevel. For a menu the child is the `GtkMenu`.
  size_t n = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
    if (child && G_TYPE_CHECK_INSTANCE_TYPE(child, type) && gtk_widget_get_mapped(child)) ++n;
  }
  // Only the list is freed; the widgets in it still belong to GTK.
  g_list_free(all);
  return n;
}

TEST_F(WebviewWindowsTest, MenuBarsAndPopupMenusOnAPageWindow) {
  ASSERT_TRUE(windows_.create("main", spec()));
  ASSERT_TRUE(windows_.show("main", true));
  // The page has to be up before the menu bar goes in, so that the last check can tell whether
  // adding it disturbed a running page.
  ASSERT_TRUE(pump_until([&] { return find_message("main", "answered") != nullptr; }));
  platform::MenuItemSpec file{1, platform::MenuItemKind::Submenu, "File"};
  file.items = {platform::MenuItemSpec{2, platform::MenuItemKind::Normal, "Open", true, false, "Ctrl+O"}};
  std::vector<uint64_t> chosen;
  ASSERT_TRUE(windows_.set_menu_bar("main", platform::MenuSpec{{file}}, [&](uint64_t key) { chosen.push_back(key); }));
  ASSERT_TRUE(windows_.set_menu_bar("main", platform::MenuSpec{{file}}, [&](uint64_t key) { chosen.push_back(key); }))
      << "a second menu bar replaces the first";
  pump_for(100ms);
  // The popup is anchored at a point given by the caller, so the test needs no mouse event to open
  // it.
  ASSERT_TRUE(windows_.popup_menu("main", platform::MenuSpec{{file.items[0]}}, platform::Point{10, 10},
                                  [&](uint64_t key) { chosen.push_back(key); }));
  ASSERT_TRUE(pump_until([] { return mapped_toplevels(GTK_TYPE_MENU) > 0; }, 3s)) << "the popup is on screen";
  // An empty spec takes the bar away. It happens while the popup is still open, so removing one
  // must not depend on the other being closed.
  ASSERT_TRUE(windows_.set_menu_bar("main", std::nullopt, {}));
  EXPECT_TRUE(windows_.run_editing_command("main", "select_all"));
  EXPECT_EQ(windows_.run_editing_command("main", "launch").error(), "unknown editing command launch");
  EXPECT_EQ(windows_.popup_menu("nowhere", {}, std::nullopt, {}).error(), "window not found: nowhere");
  windows_.evaluate("main", "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'still-there'}))");
  // The message is a new command, so an earlier one can't satisfy the wait.
  ASSERT_TRUE(pump_until([&] { return find_message("main", "still-there") != nullptr; }))
      << "the page keeps talking to the host with a menu bar above it";
}

// The on-screen prompt dialog of a page, or null when none is shown.
GtkWidget* prompt_dialog() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    // The widget name tells the prompt from other dialogs. The mapped check leaves out one that
    // exists but is not on screen, such as one that has been dismissed.
    if (GTK_IS_DIALOG(w) && g_strcmp0(gtk_widget_get_name(w), "velnor-script-prompt") == 0 && gtk_widget_get_mapped(w)) found = w;
  }
  g_list_free(all);
  return found;
}

// `prompt` blocks the page's script until it is answered, so it runs from a timer and the
// evaluated script itself can finish first. The message is posted after the answer and carries it.
// `tag` goes into the script unescaped, so it must not contain quotes.
void ask_from_page(WebviewWindows& windows, const std::string& tag) {
  windows.evaluate("main", "setTimeout(() => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: '" + tag +
                               "', args: {value: prompt('Text to translate', 'draft')}})), 0)");
}

// The X bounding shape of a window as "x,y WxH" rectangles ("" for none).
std::string bounding_shape(uint64_t xid) {
  // Coordinates are relative to the window. A window without a shape of its own reports one
  // rectangle of its full size, for example "0,0 300x200", so that text stands for an uncut
  // window.
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, xid, ShapeBounding, &count, &ordering);
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += (out.empty() ? "" : " ") + std::to_string(rects[i].x) + "," + std::to_string(rects[i].y) + " " +
           std::to_string(rects[i].width) + "x" + std::to_string(rects[i].height);
  }
  if (rects) XFree(rects);
  return out;
}

// GDK updates this as it handles events, so after a compositor starts or stops the main loop has
// to run before the answer changes.
bool compositing() { return gdk_screen_is_composited(gdk_screen_get_default()); }

// The screen's pixel at (x, y) of the root window, as "R,G,B": what the X
// server shows there, the compositor's blend included.
std::string screen_pixel(int x, int y) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Reads the root window and not the app's own, so the result is what ended up on screen,
  // including anything that covers the window at that point.
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return "none";
  unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // Assumes a true-colour screen with 8 bits per channel and red in the highest of the three. The
  // card's rgb(40, 60, 200) is 0x283cc8 and gives "40,60,200".
  return std::to_string((pixel >> 16) & 0xff) + "," + std::to_string((pixel >> 8) & 0xff) + "," +
         std::to_string(pixel & 0xff);
}

// The root position of a window's top-left pixel.
std::pair<int, int> window_origin(uint64_t xid) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int x = 0, y = 0;
  Window child = 0;
  // Translates the window's (0, 0) to root coordinates, so page positions can be added to the
  // result directly.
  XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {x, y};
}

// A compositing manager on the test's display, ended by its pid.
class Compositor {
 public:
  Compositor() { start(); }
  // Stops the process also when a failed assertion leaves the test early; otherwise the next test
  // would start on a composited screen.
  ~Compositor() { stop(); }
  void start() {
    // A second start would overwrite `pid_`, and the first process could no longer be stopped.
    if (started_) return;
    const char* argv[] = {"xcompmgr", nullptr};
    // Success means only that the process was launched. It takes over the screen some time later,
    // so callers wait for `compositing()` before relying on it.
    started_ = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                             &pid_, nullptr);
  }
  bool started() const { return started_; }
  void stop() {
    if (!started_) return;
    // The signal is sent without waiting for the exit, so callers that need the plain screen back
    // wait until `compositing()` turns false.
    kill(pid_, SIGTERM);
    g_spawn_close_pid(pid_);
    started_ = false;
  }

 private:
  GPid pid_ = 0;
  bool started_ = false;
};

TEST_F(WebviewWindowsTest, TransparentWindowsFollowTheCompositor) {
  if (std::system("command -v xcompmgr >/dev/null") != 0) GTEST_SKIP() << "needs xcompmgr";
  // The first half checks the uncomposited case, so a compositor already running on the display
  // would make its results meaningless.
  ASSERT_FALSE(compositing()) << "the test starts on a screen nobody composites";
  // Shortened so that the test can outwait the delay: the later pause of 600 ms is twice as long.
  windows_.set_release_delay(300ms);
  auto card = spec();
  card.url = "/card.html";
  card.transparent = true;
  card.resizable = false;
  ASSERT_TRUE(windows_.create("capsule", card));
  uint64_t xid = *windows_.native_handle("capsule");
  ASSERT_TRUE(windows_.show("capsule", false));

  // No compositor: the window is cut to the card and drawn without layers.
  ASSERT_TRUE(pump_until([&] { return bounding_shape(xid) == "20,10 100x30"; })) << bounding_shape(xid);
  EXPECT_FALSE(windows_.surface_mode("capsule")->composited_layers);
  windows_.evaluate("capsule", "moveCard(150, 100)");
  ASSERT_TRUE(pump_until([&] { return bounding_shape(xid) == "150,100 100x30"; }))
      << "the shape follows the page: " << bounding_shape(xid);
  auto [left, top] = window_origin(xid);
  // The middle of the moved card: 150 + 100 / 2 = 200 and 100 + 30 / 2 = 115, well away from its
  // edges.
  auto card_on_screen = [&] { return screen_pixel(left + 200, top + 115) == "40,60,200"; };
  EXPECT_TRUE(pump_until(card_on_screen, 30s)) << "the card drawn: " << screen_pixel(left + 200, top + 115);

  // A compositor starts: the whole window blends, through composited layers.
  Compositor compositor;
  ASSERT_TRUE(compositor.started());
  ASSERT_TRUE(pump_until([&] { return compositing(); }, 30s));
  ASSERT_TRUE(pump_until([&] { return windows_.surface_mode("capsule")->composited_layers; }));
  EXPECT_FALSE(windows_.surface_mode("capsule")->shaped);
  // The shape's removal reaches the server with the window's next flush.
  EXPECT_TRUE(pump_until([&] { return bounding_shape(xid) == "0,0 300x200"; })) << bounding_shape(xid);
  EXPECT_TRUE(pump_until(card_on_screen, 30s)) << "with a compositor, the card drawn: " << screen_pixel(left + 200, top + 115);

  // Hidden past the release delay, it keeps them for its next show.
  ASSERT_TRUE(windows_.hide("capsule"));
  pump_for(600ms);
  EXPECT_TRUE(windows_.surface_mode("capsule")->composited_layers);
  ASSERT_TRUE(windows_.show("capsule", false));
  // Read without pumping, so the layers must have been kept through the hide and not made anew by
  // a later event.
  EXPECT_TRUE(windows_.surface_mode("capsule")->composited_layers);

  // A window never shown makes no layers, compositor or not.
  ASSERT_TRUE(windows_.create("translation", card));
  pump_for(300ms);
  EXPECT_FALSE(windows_.surface_mode("translation")->composited_layers);
  EXPECT_FALSE(windows_.surface_mode("translation")->shaped);

  // The compositor stops: cut to the card again, drawn with the layers it has.
  compositor.stop();
  ASSERT_TRUE(pump_until([&] { return !compositing(); }, 30s));
  // The card was last moved to (150, 100), so the restored cut must use its current place and not
  // the one it was created with.
  ASSERT_TRUE(pump_until([&] { return bounding_shape(xid) == "150,100 100x30"; })) << bounding_shape(xid);
  EXPECT_TRUE(windows_.surface_mode("capsule")->composited_layers);
  EXPECT_TRUE(pump_until(card_on_screen, 30s)) << "without a compositor again, the card drawn: "
                                               << screen_pixel(left + 200, top + 115);

  // Through compositor restarts the window goes on drawing each change of
  // its page on screen, and without a compositor its shape follows it.
  const std::string card_colour = "40,60,200";
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(testing::Message() << "cycle " << cycle);
    compositor.start();
    ASSERT_TRUE(pump_until([&] { return compositing(); }, 30s));
    // Each cycle uses a new place, so a picture left from the previous one doesn't pass. Cycle 1
    // moves the card to x = 60 and reads the pixel at 60 + 50 = 110, 40 + 15 = 55.
    int x = 20 + 40 * cycle;
    windows_.evaluate("capsule", "moveCard(" + std::to_string(x) + ", 40)");
    // Asked again in each cycle, since it is the window's current place on the root that the pixel
    // is read from.
    auto [left, top] = window_origin(xid);
    EXPECT_TRUE(pump_until([&] { return screen_pixel(left + x + 50, top + 55) == card_colour; }, 30s))
        << "with a compositor, the card drawn where it moved: " << screen_pixel(left + x + 50, top + 55);
    compositor.stop();
    ASSERT_TRUE(pump_until([&] { return !compositing(); }, 30s));
    // Moved 20 px further once the compositor is gone, so the expected shape differs from the
    // previous place. In cycle 1 that is "80,40 100x30".
    x += 20;
    windows_.evaluate("capsule", "moveCard(" + std::to_string(x) + ", 40)");
    std::string moved = std::to_string(x) + ",40 100x30";
    EXPECT_TRUE(pump_until([&] { return bounding_shape(xid) == moved; }, 30s)) << bounding_shape(xid);
    EXPECT_TRUE(pump_until([&] { return screen_pixel(left + x + 50, top + 55) == card_colour; }, 30s))
        << "without one, the card drawn where it moved: " << screen_pixel(left + x + 50, top + 55);
  }

  // Hidden while a compositor starts, it draws its page when shown again.
  // (Shown again once that compositor has stopped, the card's new place read
  // black now and then on a loaded machine; the cause is not known yet.)
  ASSERT_TRUE(windows_.hide("capsule"));
  compositor.start();
  ASSERT_TRUE(pump_until([&] { return compositing(); }, 30s));
  // The page changes while nothing is on screen, so the show has to bring up the new picture and
  // not the last one drawn.
  windows_.evaluate("capsule", "moveCard(60, 120)");
  ASSERT_TRUE(windows_.show("capsule", false));
  {
    auto [left, top] = window_origin(xid);
    // The card's middle once more: 60 + 50 = 110 and 120 + 15 = 135.
    EXPECT_TRUE(pump_until([&] { return screen_pixel(left + 110, top + 135) == card_colour; }, 30s))
        << "the card drawn where it moved: " << screen_pixel(left + 110, top + 135);
  }
  compositor.stop();

  // An opaque window is never cut and never composited.
  ASSERT_TRUE(windows_.create("main", spec()));
  ASSERT_TRUE(windows_.show("main", false));
  pump_for(300ms);
  EXPECT_FALSE(windows_.surface_mode("main")->shaped);
  EXPECT_FALSE(windows_.surface_mode("main")->composited_layers);
}

TEST_F(WebviewWindowsTest, PromptOfAHiddenWindowAsksWithADialogAboveEverything) {
  ASSERT_TRUE(windows_.create("main", spec()));
  ASSERT_TRUE(pump_until([&] { return find_message("main", "answered") != nullptr; }));
  // The window is never shown in this test, so the dialog can't rely on a visible parent.
  ASSERT_FALSE(windows_.state("main")->visible);

  ask_from_page(windows_, "typed");
  ASSERT_TRUE(pump_until([] { return prompt_dialog() != nullptr; })) << "the dialog is on screen though the window is hidden";
  GtkWidget* dialog = prompt_dialog();
  // The dialog keeps its text field as object data under the key `entry`; renaming that key in the
  // dialog's code would break this lookup.
  auto* entry = GTK_ENTRY(g_object_get_data(G_OBJECT(dialog), "entry"));
  // The second argument of the page's `prompt` call has to arrive as the initial text.
  EXPECT_STREQ(gtk_entry_get_text(entry), "draft");
  gtk_entry_set_text(entry, "hello");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The page's script was held inside `prompt`, so this message can come only after the response
  // has released it.
  ASSERT_TRUE(pump_until([&] { return find_message("main", "typed") != nullptr; }));
  EXPECT_EQ(find_message("main", "typed")->message["args"]["value"], "hello");

  ask_from_page(windows_, "closed");
  ASSERT_TRUE(pump_until([] { return prompt_dialog() != nullptr; }));
  // The response GTK sends when a dialog is closed through its window. The page must get null, as
  // for a cancelled prompt, and not the `draft` text still in the field.
  gtk_dialog_response(GTK_DIALOG(prompt_dialog()), GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(pump_until([&] { return find_message("main", "closed") != nullptr; }));
  EXPECT_TRUE(find_message("main", "closed")->message["args"]["value"].is_null()) << "closing the dialog answers null";
}

}  // namespace
}  // namespace velnor::app::gtk

int main(int argc, char** argv) {
  // GTK has to be initialised before the first fixture is built, since that creates the window
  // host. Without a reachable display this call ends the process. GTK and GoogleTest each take
  // their own options out of the argument list.
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  // The tests run on the thread that initialised GTK, and no main loop runs around them: events
  // are dispatched only while a test pumps.
  return RUN_ALL_TESTS();
}
