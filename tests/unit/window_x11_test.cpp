// The window commands on the real GTK windows under an X server with a window
// manager. They run only when VELNOR_X11_WINDOW_TESTS=1:
// tests/cli/window_x11.sh starts Xvfb and openbox and runs them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "app/gtk/gtk_ui_thread.h"
#include "app/gtk/webview_windows.h"
#include "assets/asset_packing.h"
#include "commands/window/translation_blur.h"
#include "commands/window/webview_liveness.h"
#include "commands/window/window_hooks.h"
#include "commands/window/window_lifecycle.h"
#include "commands/window/window_procedure.h"
#include "context/app_context.h"
#include "context/content_security_policy.h"
#include "host.h"
#include "logging/logging.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/x11_pointer.h"
#include "platform/linux/x11_screen.h"
#include "platform/linux/x11_window_probes.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using namespace std::chrono_literals;

// Only the exact value 1 enables the tests. Unset or anything else, such as "true", skips them, so
// an ordinary test run needs no display.
bool x11_tests_enabled() {
  const char* flag = std::getenv("VELNOR_X11_WINDOW_TESTS");
  return flag && std::string(flag) == "1";
}

// Runs the GTK main context on the calling thread until `done` holds or the time is up. Each round
// handles the events that are ready without blocking, tests the condition and sleeps 5 ms. The
// last check after the deadline still accepts a condition that became true during the final round.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// The condition never holds, so the full time passes while events are still handled. The tests use
// it to show that something does not happen, which no condition could signal.
void pump_for(std::chrono::milliseconds time) { pump_until([] { return false; }, time); }

// A host whose windows are real GTK windows; every other facility is the double.
class WindowX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GTK is initialised once for the whole suite. The result is not checked here; a missing
    // display is reported by the assertions in `SetUp`.
    if (x11_tests_enabled()) gtk_init_check(nullptr, nullptr);
  }

  void SetUp() override {
    // The skip leaves `SetUp` at once, so all the pointers below stay null. `TearDown` relies on
    // that and tests `windows_` first.
    if (!x11_tests_enabled()) GTEST_SKIP() << "set VELNOR_X11_WINDOW_TESTS=1 under Xvfb with a window manager";
    ui_ = std::make_unique<app::gtk::GtkUiThread>();
    assets_ = std::make_unique<assets::PackedAssets>(
        std::vector<assets::SourceFile>{{"/index.html", "<!doctype html><body>page</body>"}});
    // The windows receive raw pointers to the asset table and the UI thread, so both are created
    // earlier and must outlive them.
    windows_ = std::make_unique<app::gtk::WebviewWindows>(
        *ui_, app::gtk::SchemeSources{&assets_->table(), VELNOR_CONTENT_SECURITY_POLICY, {}, nullptr, ui_.get()},
        "velnor://localhost");
    screen_ = platform::X11Screen::open();
    ASSERT_TRUE(screen_) << "no X display";
    clock_ = std::make_unique<platform::LinuxClock>(runtime_.io());
    // Starts from the fake's full set of facilities and replaces five of them with real ones. The
    // replacements must be in place before `p` is handed to the host.
    platform::Platform p = fake_.platform();
    p.windows = windows_.get();
    p.screen = screen_.get();
    p.clock = clock_.get();
    // The probes take a reference to the loop watch, so it is started first and has to outlive
    // them.
    loop_watch_.start();
    probes_ = platform::X11WindowProbes::open(loop_watch_);
    ASSERT_TRUE(probes_) << "no X display";
    p.probes = probes_.get();
    pointer_ = platform::X11Pointer::open();
    ASSERT_TRUE(pointer_) << "no X display";
    p.pointer = pointer_.get();
    auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
    // The host gets raw pointers to the UI thread, runtime, events and exit, all of which stay
    // owned by the fixture.
    host_ = std::make_unique<Host>(HostParts{context, p, ui_.get(), &runtime_, &events_, &exit_},
                                   std::make_shared<RuntimeLogState>(LogLevelRecord{}),
                                   *media::ExtensionAudioMediaState::create());
    // The sizes matter to the tests: the panel's 400x600 gives the expected position in the cursor
    // test, and main's 500x400 is looked for in the geometry text. All three windows start hidden
    // and undecorated.
    for (auto [label, width, height] : {std::tuple("main", 500, 400), std::tuple("translation", 400, 600),
                                        std::tuple("capsule", 300, 50)}) {
      platform::WindowSpec spec;
      spec.url = "/";
      spec.width = width;
      spec.height = height;
      spec.visible = false;
      spec.decorations = false;
      ASSERT_TRUE(windows_->create(label, spec).ok()) << label;
    }
  }

  void TearDown() override {
    // After a skip there is nothing to take down. Otherwise the windows are destroyed first and
    // the loop runs on briefly, so that GTK can finish the work this leaves behind.
    if (!windows_) return;
    for (const char* label : {"main", "translation", "capsule"}) (void)windows_->destroy(label);
    pump_for(100ms);
    // Timers still pending must not outlive the clock that owns them.
    runtime_.shutdown();
  }

  // UI-thread commands answer inline: this thread is the UI thread.
  commands::CommandResult call(const std::string& command, json args) {
    // The answer may arrive during the dispatch or later from a worker, so the loop is pumped
    // until it is there. Without one in ten seconds, the test records a failure and gets a "no
    // answer" error instead of hanging. The request names `main` as the calling window.
    std::optional<commands::CommandResult> result;
    host_->dispatcher().dispatch(
        commands::InvokeRequest{command, std::move(args), false, "main", [&](commands::CommandResult r) {
                                  result = std::move(r);
                                }});
    EXPECT_TRUE(pump_until([&] { return result.has_value(); }));
    return result ? std::move(*result) : commands::error("no answer");
  }
  // A snapshot of what the program currently knows, dereferenced unchecked, so the label must
  // exist. Window manager changes arrive as events, so pump the loop before relying on a new
  // value.
  platform::WindowState state(const std::string& label) { return *windows_->state(label); }
  // Shows `main` with the focus and waits until the window state confirms it. Tests call this
  // first, because "the focus did not move" means nothing before somebody holds it.
  void focus_main() {
    ASSERT_TRUE(windows_->show("main", true).ok());
    // A cold start (first web process, font caches) can outlast the map's focus; ask again.
    if (!pump_until([&] { return state("main").focused; }, 3s)) ASSERT_TRUE(windows_->focus("main").ok());
    ASSERT_TRUE(pump_until([&] { return state("main").focused; })) << "the window manager gave main the focus";
  }

  // Members are destroyed in reverse order, so the host goes first and the UI thread last. Keep
  // each object below those it points to: windows below assets, probes below the loop watch, host
  // below everything.
  std::unique_ptr<app::gtk::GtkUiThread> ui_;
  app::Runtime runtime_{2, 2};
  std::unique_ptr<assets::PackedAssets> assets_;
  std::unique_ptr<app::gtk::WebviewWindows> windows_;
  std::unique_ptr<platform::X11Screen> screen_;
  std::unique_ptr<platform::LinuxClock> clock_;
  platform::FakePlatform fake_;
  platform::UiLoopWatch loop_watch_;
  std::unique_ptr<platform::X11WindowProbes> probes_;
  std::unique_ptr<platform::X11Pointer> pointer_;
  testing::NullEvents events_;
  testing::NullExit exit_;
  std::unique_ptr<Host> host_;
};

TEST_F(WindowX11, ShowWithoutActivationLeavesTheFocusWhereItWas) {
  focus_main();
  auto shown = call("show_window_no_activate", {{"label", "capsule"}, {"topmost", false}});
  ASSERT_TRUE(shown.ok()) << shown.error();
  // The window manager grants focus asynchronously, so an unwanted change could arrive late. The
  // fixed wait gives it time to show before the checks.
  pump_for(800ms);
  EXPECT_TRUE(state("capsule").visible);
  EXPECT_FALSE(state("capsule").focused);
  EXPECT_TRUE(state("main").focused);

  ASSERT_TRUE(call("hide_window", {{"label", "capsule"}}).ok());
  pump_for(300ms);
  EXPECT_FALSE(state("capsule").visible);
  EXPECT_TRUE(state("main").focused);
}

TEST_F(WindowX11, ANoActivateWindowTakesTheFocusOnlyWhenActivated) {
  focus_main();
  ASSERT_TRUE(call("set_window_no_activate", {{"label", "capsule"}}).ok());
  // Puts the 300x50 capsule where the click below will hit it: 650,520 is 50 pixels right of and
  // 20 below its corner.
  ASSERT_TRUE(windows_->set_position("capsule", {600, 500}).ok());
  ASSERT_TRUE(call("show_window_no_activate", {{"label", "capsule"}}).ok());
  pump_for(500ms);
  // A click into it leaves the focus where it was.
  if (std::system("xdotool mousemove 650 520 click 1 >/dev/null 2>&1") == 0) pump_for(500ms);
  EXPECT_TRUE(state("main").focused);
  EXPECT_FALSE(state("capsule").focused);
  ASSERT_TRUE(call("activate_window", {{"label", "capsule"}}).ok());
  // Activation must work although the window refuses the focus on clicks, and the check after it
  // shows that the refusal is still in force.
  EXPECT_TRUE(pump_until([&] { return state("capsule").focused; }, 3s));
  EXPECT_FALSE(state("capsule").focusable);
}

TEST_F(WindowX11, PanelNearTheCursorIsPlacedShownAndFocused) {
  focus_main();
  auto monitors = screen_->monitors();
  ASSERT_FALSE(monitors.empty());
  const auto& wa = monitors.front().work_area;
  // Near the bottom-right corner: clamped so the whole panel stays inside the work area.
  auto r = call("show_translation_near_cursor", {{"x", wa.x + wa.width - 10}, {"y", wa.y + wa.height - 10}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The panel is 400x600, so its corner can be no further right than the right edge minus 400 and
  // no lower than the bottom edge minus 600. In a work area of 1280x720 at 0,0 the cursor is at
  // 1270,710 and the panel belongs at 880,120. This takes one logical pixel as one physical pixel.
  const int32_t want_x = wa.x + wa.width - 400, want_y = wa.y + wa.height - 600;
  EXPECT_TRUE(pump_until([&] {
    auto s = state("translation");
    return s.visible && s.focused && s.frame.x == want_x && s.frame.y == want_y;
  })) << "panel at " << state("translation").frame.x << "," << state("translation").frame.y << " focused "
      << state("translation").focused << ", wanted " << want_x << "," << want_y;
  EXPECT_FALSE(state("main").focused);
}

TEST_F(WindowX11, ThePanelHidesAfterLosingTheFocusAndACloseOnlyHidesIt) {
  // The fixture does not install these handlers, so the test does it before the panel gets the
  // focus. They provide what is checked below: hiding on focus loss, and a close request that
  // hides.
  install_translation_blur_handler(host_->app());
  set_wndproc_app_handle(host_->app());
  install_core_window_procedures(host_->app());
  ASSERT_TRUE(call("show_translation_near_cursor", {{"x", 100}, {"y", 100}}).ok());
  ASSERT_TRUE(pump_until([&] { return state("translation").focused; }));
  // Giving `main` the focus takes it from the panel, which is the blur that starts the delayed
  // hide.
  focus_main();
  EXPECT_TRUE(pump_until([&] { return !state("translation").visible; }, 3s)) << "hidden 150 ms after the blur";
  EXPECT_EQ(read_window_lifecycle(host_->app(), "translation").intent, WindowLifecycleIntent::Hide);

  ASSERT_TRUE(call("show_window_no_activate", {{"label", "capsule"}}).ok());
  ASSERT_TRUE(windows_->request_close("capsule").ok());
  EXPECT_TRUE(pump_until([&] { return !state("capsule").visible; }, 3s));
  // The close request must leave the window in existence, merely hidden, so that it can be shown
  // again.
  EXPECT_TRUE(windows_->exists("capsule"));
}

// Holds the main context for a test, as the program's running main loop does:
// otherwise a worker that posts to the UI thread between two iterations runs
// the job itself.
class OwnedMainContext {
 public:
  // The owning thread may acquire the context again, so `pump_until` still works while this object
  // lives. The release must come from the same thread, so keep it as a local in the test body.
  OwnedMainContext() { g_main_context_acquire(nullptr); }
  ~OwnedMainContext() { g_main_context_release(nullptr); }
};

// Runs the liveness report on a worker, as the loopback server does, while
// this (the UI) thread keeps its loop going.
json liveness_report(app::AppHandle& app) {
  // The report asks the UI thread for part of its data. Built on this thread it would wait for a
  // loop that it is itself blocking, so a worker builds it while this thread polls and pumps.
  auto report = std::async(std::launch::async, [&app] { return to_json(build_native_liveness_report(app)); });
  EXPECT_TRUE(pump_until([&] { return report.wait_for(0ms) == std::future_status::ready; }));
  return report.get();
}

// The caller's format picks the case of the digits, because the two reports differ: liveness uses
// `%llx`, the debug list `%llX`. It must contain exactly one such conversion. Prefix, 16 digits
// and terminator take 19 of the 32 bytes.
std::string hex_id(uint64_t id, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(id));
  return text;
}

TEST_F(WindowX11, LivenessProbesOfRealWindows) {
  OwnedMainContext owned;
  focus_main();
  json report = liveness_report(host_->app());
  // The report has a fixed list of 13 entries, whether or not the windows exist. The fixture
  // creates three, so entry 0 is `main`, entry 2 the capsule, and entry 4 is reported as not
  // present.
  ASSERT_EQ(report["windows"].size(), 13u);
  const json& main = report["windows"][0];
  EXPECT_EQ(main["hwnd"], hex_id(*windows_->native_handle("main"), "0x%llx"));
  EXPECT_EQ(main["visible"], true);
  EXPECT_EQ(main["focused"], true);
  const json& probe = main["platform"];
  EXPECT_EQ(probe["isWindow"], true);
  EXPECT_EQ(probe["isVisible"], true);
  EXPECT_EQ(probe["isIconic"], false);
  EXPECT_EQ(probe["isHungAppWindow"], false);
  EXPECT_EQ(probe["wmNullResponsive"], true);
  // The test thread created the windows and runs their loop, so the probe must name this thread
  // and this process as the owner.
  EXPECT_EQ(probe["threadId"], static_cast<uint32_t>(syscall(SYS_gettid)));
  EXPECT_EQ(probe["processId"], static_cast<uint32_t>(getpid()));
  EXPECT_GE(probe["rect"]["width"].get<int>(), 500);
  const json& capsule = report["windows"][2];
  EXPECT_EQ(capsule["present"], true);
  EXPECT_EQ(capsule["platform"]["isVisible"], false);
  EXPECT_EQ(report["windows"][4]["present"], false);
}

TEST_F(WindowX11, LivenessReportWhileTheUiThreadIsHeld) {
  OwnedMainContext owned;
  focus_main();
  pump_for(1100ms);  // the loop's stamp is fresh
  using clock = std::chrono::steady_clock;
  auto held_from = clock::now();
  auto report = std::async(std::launch::async, [&] {
    // The report starts 5.5 s into the hold, when the loop's last stamp is at least that old, and
    // 500 ms before the loop resumes. That is late enough for the window to count as hung.
    std::this_thread::sleep_until(held_from + 5500ms);
    auto started = clock::now();
    auto r = build_native_liveness_report(host_->app());
    return std::pair(r, clock::now() - started);
  });
  // A plain sleep and not `pump_for`, because pumping would run the loop and refresh its stamp.
  std::this_thread::sleep_until(held_from + 6000ms);  // the UI thread runs nothing for 6 s
  ASSERT_TRUE(pump_until([&] { return report.wait_for(0ms) == std::future_status::ready; }));
  auto [held, took] = report.get();
  // The report must not wait indefinitely for a stalled UI thread. What that thread would have to
  // answer comes back empty, while the handle and the platform probes are still filled in.
  EXPECT_LT(took, 1500ms);
  const auto& main = held.windows[0];
  EXPECT_TRUE(main.present);
  EXPECT_FALSE(main.visible.has_value());
  EXPECT_FALSE(main.outer_position.has_value());
  EXPECT_FALSE(main.outer_size.has_value());
  ASSERT_TRUE(main.platform.has_value());
  EXPECT_FALSE(main.platform->wm_null_responsive);
  EXPECT_TRUE(main.platform->is_hung_app_window);
  EXPECT_EQ(main.hwnd, hex_id(*windows_->native_handle("main"), "0x%llx"));

  // Once the loop runs again, the same windows must be reported as responsive and visible, so the
  // hung state may not stick.
  pump_for(1100ms);  // the loop's one-second stamp catches up
  json after = liveness_report(host_->app());
  EXPECT_EQ(after["windows"][0]["platform"]["wmNullResponsive"], true);
  EXPECT_EQ(after["windows"][0]["platform"]["isHungAppWindow"], false);
  EXPECT_EQ(after["windows"][0]["visible"], true);
}

TEST_F(WindowX11, DebugWindowListShowsVisibleWindowsFirst) {
  focus_main();
  auto r = call("debug_list_windows", json::object());
  ASSERT_TRUE(r.ok());
  const json& list = r.value();
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0]["visible"], true);
  std::vector<std::string> order;
  for (const auto& w : list) {
    // The list can hold windows without a label, hence at least three entries but exactly three
    // labelled ones. The sign after the label records visibility, as in "main+" or "capsule-".
    if (w["label"].is_string()) order.push_back(w["label"].get<std::string>() + (w["visible"] == true ? "+" : "-"));
    if (w["label"] == "main") {
      EXPECT_EQ(w["hwnd"], hex_id(*windows_->native_handle("main"), "0x%llX"));
      EXPECT_EQ(w["style"], "0x94000000");  // undecorated, mapped
      EXPECT_GE(w["width"].get<int>(), 500);
    }
  }
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], "main+");
  // Both hidden windows come after `main`, but their order between themselves is not fixed, so
  // either one is accepted.
  EXPECT_TRUE((order[1] == "translation-" && order[2] == "capsule-") ||
              (order[1] == "capsule-" && order[2] == "translation-"));
}

// What `xdotool getwindowgeometry` says of a window: "X,Y WxH".
std::string xdotool_geometry(uint64_t xid) {
  std::string command = "xdotool getwindowgeometry " + std::to_string(xid) + " 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return "";
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, out)) text += buffer;
  pclose(out);
  int x = 0, y = 0, w = 0, h = 0;
  auto pos = text.find("Position: "), geo = text.find("Geometry: ");
  // Output in another form is returned as it is, so that a failing assertion prints what the tool
  // really said.
  if (pos == std::string::npos || geo == std::string::npos) return text;
  std::sscanf(text.c_str() + pos, "Position: %d,%d", &x, &y);
  std::sscanf(text.c_str() + geo, "Geometry: %dx%d", &w, &h);
  return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
}

TEST_F(WindowX11, MoveAndResizeChecksPutMainBackWhereItWas) {
  ASSERT_TRUE(windows_->set_position("main", {140, 120}).ok());
  focus_main();
  uint64_t xid = *windows_->native_handle("main");
  ASSERT_TRUE(pump_until([&] { return state("main").frame.x == 140 && state("main").frame.y == 120; }));
  pump_for(300ms);
  std::string before = xdotool_geometry(xid);
  // Makes sure the window has its real size before the checks move it. Otherwise "unchanged
  // afterwards" could be met by an empty or half-settled geometry.
  ASSERT_NE(before.find("500x400"), std::string::npos) << before;

  auto moved = call("debug_window_move_health_check", {{"steps", 6}, {"intervalMs", 2}, {"offsetX", 30}});
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved.value()["restored"], true);
  EXPECT_EQ(moved.value()["stepsCompleted"], 6);
  auto resized = call("debug_window_resize_health_check", {{"steps", 6}, {"intervalMs", 2}});
  ASSERT_TRUE(resized.ok()) << resized.error();
  EXPECT_EQ(resized.value()["restored"], true);
  EXPECT_EQ(resized.value()["startWidth"], 500);
  EXPECT_EQ(resized.value()["startHeight"], 400);
  pump_for(500ms);
  // The window manager applies the last move and resize in its own time, so the geometry is polled
  // until it equals the earlier text.
  EXPECT_TRUE(pump_until([&] { return xdotool_geometry(xid) == before; }, 3s))
      << "before " << before << ", after " << xdotool_geometry(xid);
}

TEST_F(WindowX11, DragProbeFollowsAnXTestDrag) {
  testing::TempProfile profile;
  // The probe's summary is read from the log file, so the test starts a log service that writes
  // into a temporary profile.
  auto cell = std::make_shared<log::LevelCell>(4);  // debug
  ASSERT_TRUE(log::build_service({profile.root() / "logs", "Velnor", false, cell}));
  ASSERT_TRUE(windows_->set_position("main", {200, 150}).ok());
  focus_main();
  ASSERT_TRUE(pump_until([&] { return state("main").frame.x == 200 && state("main").frame.y == 150; }));
  pump_for(300ms);
  auto xdotool = [](const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); };
  // Presses inside `main`: with its corner at 200,150, the point 250,200 lies 50 pixels in from
  // the left and the top. The next line waits until the X server reports the button as down, since
  // the drag starts from a held button.
  ASSERT_EQ(xdotool("mousemove 250 200 mousedown 1"), 0);
  ASSERT_TRUE(pump_until([&] { return pointer_->primary_button_down().ok() && *pointer_->primary_button_down(); }));
  ASSERT_TRUE(call("start_window_drag", json::object()).ok());
  ASSERT_TRUE(call("debug_window_drag_perf_probe", {{"strategy", "xtest"}}).ok());
  for (int step = 1; step <= 6; ++step) {
    pump_for(40ms);
    // Moves 20 pixels right per step and, by whole-number division, 6, 13, 20, 26, 33 and 40 down
    // in total. The last position is 370,240, which is the delta (120,40) expected below.
    ASSERT_EQ(xdotool("mousemove " + std::to_string(250 + 20 * step) + " " + std::to_string(200 + 40 * step / 6)), 0);
  }
  pump_for(200ms);
  // Releasing the button is what ends the probe, and the summary has to give that as its reason.
  ASSERT_EQ(xdotool("mouseup 1"), 0);
  auto log_text = [&] {
    // Flushes before each read, so that lines still held by the logger are in the file.
    log::flush();
    std::ifstream in(profile.root() / "logs" / "Velnor.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::string summary;
  EXPECT_TRUE(pump_until([&] {
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);) {
      // Keeps the last matching line, so the result is the newest summary if several lines match.
      if (line.find("drag-perf strategy=xtest") != std::string::npos) summary = line;
    }
    return !summary.empty();
  }));
  // The log service and the maximum level are shared by the whole process. Both are reset before
  // the assertions that could leave the test early, and before the temporary profile holding the
  // file goes away.
  log::shutdown_service();
  log::set_max_level(log::LevelFilter::Trace);
  EXPECT_NE(summary.find("reason=button-released"), std::string::npos) << summary;
  EXPECT_NE(summary.find("delta=(120,40)"), std::string::npos) << summary;
  auto moves = summary.find(" window_moves=");
  ASSERT_NE(moves, std::string::npos) << summary;
  // 14 is the length of " window_moves=" with its leading space, so the number starts right behind
  // it. At least one move must have been counted.
  EXPECT_GT(std::stoi(summary.substr(moves + 14)), 0) << summary;
  // The window must have followed the pointer by the full delta: 200 + 120 = 320 and 150 + 40 =
  // 190.
  EXPECT_TRUE(pump_until([&] { return state("main").frame.x == 320 && state("main").frame.y == 190; }));
}

}  // namespace
}  // namespace velnor::window
