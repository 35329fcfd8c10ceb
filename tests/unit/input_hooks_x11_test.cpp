// The input hooks on a real X server (Xvfb): clicks and keys sent through
// XTEST reach the hooks through XInput2; a Ctrl+click bound as a mouse
// shortcut never reaches the window below; keys sent on Xvfb's own keyboard
// count as physical. Runs under tests/cli/input_hooks_x11.sh
// (VELNOR_X11_INPUT_TESTS=1), never on a desktop of its own accord: it clicks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "context/app_context.h"
#include "hooks/capsule_hooks_config.h"
#include "hooks/hook_threads.h"
#include "hooks/keyboard/keyboard_hook.h"
#include "hooks/mouse/mouse_hook.h"
#include "hooks/mouse/mouse_shortcuts.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/x11_input_hooks.h"
#include "platform/linux/x11_pointer.h"
#include "platform/linux/x11_system.h"
#include "test_env.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <thread>
#include <X11/keysym.h>

namespace velnor::hooks {
namespace {

bool enabled() {
  const char* flag = std::getenv("VELNOR_X11_INPUT_TESTS");
  return flag && std::string(flag) == "1" && std::getenv("DISPLAY");
}

// A plain window that counts the button presses and releases it receives.
class TestWindow {
 public:
  TestWindow() : dpy_(XOpenDisplay(nullptr)) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 100, 100, 300, 300, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(dpy_, window_);
    XSync(dpy_, False);
  }
  ~TestWindow() { XCloseDisplay(dpy_); }
  // Presses and releases received so far.
  std::pair<int, int> drain() {
    XSync(dpy_, False);
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == ButtonPress) ++presses_;
      if (ev.type == ButtonRelease) ++releases_;
    }
    return {presses_, releases_};
  }
  // Waits until the counts reach at least the given ones (or ten seconds pass).
  std::pair<int, int> wait(int presses, int releases) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto seen = drain();
      if ((seen.first >= presses && seen.second >= releases) || std::chrono::steady_clock::now() > deadline) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  Display* dpy_;
  Window window_ = 0;
  int presses_ = 0;
  int releases_ = 0;
};

// Sends input: through XTEST (injected) or on Xvfb's own devices (physical).
class Sender {
 public:
  Sender() : dpy_(XOpenDisplay(nullptr)) {
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(dpy_, &count);
    for (int i = 0; i < count; ++i) {
      if (std::string(devices[i].name) == "Xvfb keyboard") keyboard_ = XOpenDevice(dpy_, devices[i].id);
    }
    XFreeDeviceList(devices);
  }
  ~Sender() {
    if (keyboard_) XCloseDevice(dpy_, keyboard_);
    XCloseDisplay(dpy_);
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XSync(dpy_, False);
  }
  void key(KeySym sym, bool down, bool physical) {
    const KeyCode code = XKeysymToKeycode(dpy_, sym);
    if (physical) {
      ASSERT_NE(keyboard_, nullptr);
      XTestFakeDeviceKeyEvent(dpy_, keyboard_, code, down, nullptr, 0, CurrentTime);
    } else {
      XTestFakeKeyEvent(dpy_, code, down, CurrentTime);
    }
    XSync(dpy_, False);
  }
  void button(unsigned button, bool down) {
    XTestFakeButtonEvent(dpy_, button, down, CurrentTime);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  XDevice* keyboard_ = nullptr;
};

class X11InputHooksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!enabled()) return;
    runtime_ = new app::Runtime(2, 2);
    ui_ = new app::QueueUiThread();
    events_ = new testing::NullEvents();
    exit_ = new testing::NullExit();
    fake_ = new platform::FakePlatform();
    // A generous double-click time: the clicks come from another busy process.
    input_ = platform::X11InputHooks::open(platform::PointerMetrics{2000, 10, 10, 8, 8}).release();
    system_ = platform::X11System::open().release();
    pointer_ = platform::X11Pointer::open().release();
    auto p = fake_->platform();
    clock_ = new platform::LinuxClock(runtime_->io());
    p.clock = clock_;
    p.input = input_;
    p.system = system_;
    p.pointer = pointer_;
    auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
    HostParts parts{context, p, ui_, runtime_, events_, exit_};
    host_ = new Host(parts, std::make_shared<RuntimeLogState>(LogLevelRecord{}), *media::ExtensionAudioMediaState::create());
    set_hook_app_handle(host_->app());
  }
  void SetUp() override {
    if (!enabled()) GTEST_SKIP() << "clicks and types: run tests/cli/input_hooks_x11.sh";
    ASSERT_NE(input_, nullptr);
    std::lock_guard lock(events_->mutex);
    events_->emitted.clear();
  }
  void TearDown() override {
    if (enabled()) shutdown_input_hooks();
  }

  // Clicks far from where the tests click (so no click sequence continues)
  // until the mouse hook reports a press: the hook runs.
  void wait_mouse_hook_live(Sender& send) {
    static int warm_ups = 0;
    const int x = 1100 + 20 * warm_ups++;  // a place of its own: not a late event of the test before
    auto warm_up_seen = [&] {
      for (const auto& e : wait_events("light-window-pointer-sequence-start", 0)) {
        if (e["x"] == x) return true;
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!warm_up_seen() && std::chrono::steady_clock::now() < deadline) {
      send.move(x, 1000);
      send.button(1, true);
      send.button(1, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::vector<json> wait_events(const std::string& name, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<json> found;
      {
        std::lock_guard lock(events_->mutex);
        for (const auto& e : events_->emitted) {
          if (e.event == name) found.push_back(e.payload);
        }
      }
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static inline platform::FakePlatform* fake_ = nullptr;
  static inline platform::X11InputHooks* input_ = nullptr;
  static inline platform::X11System* system_ = nullptr;
  static inline platform::X11Pointer* pointer_ = nullptr;
  static inline platform::LinuxClock* clock_ = nullptr;
  // Made only when the suite runs: a runtime starts threads.
  static inline app::Runtime* runtime_ = nullptr;
  static inline app::QueueUiThread* ui_ = nullptr;
  static inline testing::NullEvents* events_ = nullptr;
  static inline testing::NullExit* exit_ = nullptr;
  static inline Host* host_ = nullptr;
};

// XTEST moves bring no raw motion, and a quick drag comes as one batch: the
// mouse loop still tells of the pointer's move before the release.
TEST_F(X11InputHooksTest, InjectedDragReportsTheMoveBeforeTheRelease) {
  std::mutex mutex;
  std::vector<platform::MouseInput> seen;
  auto hooks = platform::X11InputHooks::open(platform::PointerMetrics{});
  ASSERT_NE(hooks, nullptr);
  auto loop = hooks->open_mouse([&](const platform::MouseInput& in) {
    std::lock_guard lock(mutex);
    seen.push_back(in);
    return platform::InputVerdict::PassOn;
  });
  ASSERT_TRUE(loop);
  std::thread runner([&] { (*loop)->run(); });
  auto released = [&] {
    std::lock_guard lock(mutex);
    return std::any_of(seen.begin(), seen.end(), [](const auto& in) { return in.kind == platform::MouseInputKind::LeftUp; });
  };
  Sender send;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop may not listen yet when the first drag comes: drag until a release is seen.
  while (!released() && std::chrono::steady_clock::now() < deadline) {
    send.move(300, 700);
    send.button(1, true);
    for (int step = 1; step <= 12; ++step) send.move(300 + step * 10, 700);
    send.button(1, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  (*loop)->stop();
  runner.join();
  std::lock_guard lock(mutex);
  auto up = std::find_if(seen.begin(), seen.end(), [](const auto& in) { return in.kind == platform::MouseInputKind::LeftUp; });
  ASSERT_NE(up, seen.end());
  auto down = std::find_if(std::make_reverse_iterator(up), seen.rend(),
                           [](const auto& in) { return in.kind == platform::MouseInputKind::LeftDown; });
  ASSERT_NE(down, seen.rend());
  const bool moved = std::any_of(down.base(), up, [](const auto& in) {
    return in.kind == platform::MouseInputKind::Move && in.point.x == 420 && in.point.y == 700;
  });
  EXPECT_TRUE(moved) << "no move to the release point between the press and the release";
}

TEST_F(X11InputHooksTest, DoubleClickIsOneSequence) {
  Sender send;
  auto mouse = start_mouse_hook_threads();
  wait_mouse_hook_live(send);
  send.move(600, 600);
  for (int i = 0; i < 2; ++i) {
    send.button(1, true);
    send.button(1, false);
  }
  // The first press starts a pointer sequence; the second continues it, and
  // each release asks the light window to close (nothing was selected).
  std::optional<json> found;
  const auto deadline_start = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!found && std::chrono::steady_clock::now() < deadline_start) {
    for (const auto& e : wait_events("light-window-pointer-sequence-start", 0)) {
      if (e["x"] == 600 && !found) found = e;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(found.has_value()) << json(wait_events("light-window-pointer-sequence-start", 0)).dump()
                                 << json(wait_events("light-window-dismiss", 0)).dump();
  const json& start = *found;
  EXPECT_EQ(start["click_count"], 1);
  const uint64_t first = start["mouse_seq"].get<uint64_t>();
  std::vector<uint64_t> dismissed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (dismissed.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    dismissed.clear();
    for (const auto& d : wait_events("light-window-dismiss", 0)) {
      if (d["mouse_seq"].get<uint64_t>() >= first) dismissed.push_back(d["mouse_seq"].get<uint64_t>());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(dismissed, (std::vector<uint64_t>{first, first + 1}));
  for (const auto& s : wait_events("light-window-pointer-sequence-start", 0)) EXPECT_NE(s["mouse_seq"], first + 1);
}

TEST_F(X11InputHooksTest, CtrlClickShortcutNeverReachesTheWindowBelow) {
  TestWindow window;
  Sender send;
  ASSERT_TRUE(set_active_mouse_shortcuts({"Ctrl+LButton"}).ok());
  auto mouse = start_mouse_hook_threads();  // its loop applies the grab before it reads events
  wait_mouse_hook_live(send);
  send.move(200, 200);
  // Ctrl stays down until the hook has seen the press, as a hand holds it.
  send.key(XK_Control_L, true, false);
  send.button(1, true);
  auto pressed = wait_events("mouse-button-pressed", 1);
  send.button(1, false);
  send.key(XK_Control_L, false, false);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0], (json{{"shortcut", "Ctrl+LButton"}, {"cursor", {{"x", 200}, {"y", 200}}}}));
  EXPECT_EQ(window.drain(), (std::pair{0, 0}));

  // A plain click reaches the window; so does a Ctrl+click while the shortcuts are paused.
  send.button(1, true);
  send.button(1, false);
  EXPECT_EQ(window.wait(1, 1), (std::pair{1, 1}));
  shortcuts_paused() = true;
  send.key(XK_Control_L, true, false);
  send.button(1, true);
  EXPECT_EQ(window.wait(2, 1).first, 2);
  send.button(1, false);
  send.key(XK_Control_L, false, false);
  EXPECT_EQ(window.wait(2, 2), (std::pair{2, 2}));
  shortcuts_paused() = false;
  EXPECT_EQ(wait_events("mouse-button-pressed", 1).size(), 1u);
  ASSERT_TRUE(set_active_mouse_shortcuts({}).ok());
}

TEST_F(X11InputHooksTest, PhysicalKeysCountAndInjectedOnesOnlyChangeTheLogicalState) {
  Sender send;
  auto keyboard = start_keyboard_hook_threads({});
  // A physical tap of the right Shift shows that the hook runs.
  const auto deadline_live = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (wait_events("gesture-event", 0).empty() && std::chrono::steady_clock::now() < deadline_live) {
    send.key(XK_Shift_R, true, true);
    send.key(XK_Shift_R, false, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const size_t gestures_before = wait_events("gesture-event", 0).size();
  send.key(XK_a, true, false);
  send.key(XK_a, false, false);
  send.key(XK_Control_L, true, false);
  const auto state = debug_modifier_state();
  send.key(XK_Control_L, false, false);
  EXPECT_EQ(state["physical"]["ctrl"], false);
  EXPECT_EQ(state["logical"]["ctrl"], true);
  send.key(XK_b, true, true);
  send.key(XK_b, false, true);
  std::vector<json> from_keys;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (from_keys.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& d : wait_events("light-window-dismiss", 0)) {
      if (d["source"] == "keyboard") from_keys.push_back(d);  // a mouse one may still come from the test before
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(from_keys.size(), 1u);
  EXPECT_EQ(from_keys[0], (json{{"source", "keyboard"}, {"reason", "physical-key"}}));

  // A tap of the physical left Ctrl is a gesture.
  send.key(XK_Control_L, true, true);
  send.key(XK_Control_L, false, true);
  std::vector<std::string> lctrl;
  const auto deadline_gestures = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lctrl.size() < 2 && std::chrono::steady_clock::now() < deadline_gestures) {
    lctrl.clear();
    auto gestures = wait_events("gesture-event", 0);
    for (size_t i = gestures_before; i < gestures.size(); ++i) {
      if (gestures[i]["slot"] == "LCtrl") lctrl.push_back(gestures[i]["event"].get<std::string>());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(lctrl, (std::vector<std::string>{"press", "release"}));
}

}  // namespace
}  // namespace velnor::hooks
