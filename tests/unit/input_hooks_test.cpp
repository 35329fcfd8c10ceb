// The input hooks on the platform double: scripted key and mouse events,
// the fake clock for every wait, events as the windows receive them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "hooks/capsule_hooks_config.h"
#include "hooks/capture_pointer.h"
#include "hooks/hook_threads.h"
#include "hooks/keyboard/keyboard_hook.h"
#include "hooks/keyboard/virtual_keys.h"
#include "hooks/mouse/mouse_hook.h"
#include "hooks/mouse/mouse_shortcuts.h"
#include "hooks/mouse/mouse_state.h"
#include "hooks/mouse/selection_sessions.h"
#include "hooks/raw_input/raw_input_listener.h"
#include "test_env.h"

namespace velnor::hooks {
namespace {

using platform::FakeInputSource;
using platform::InputVerdict;
using platform::KeyInput;
using platform::MouseInput;
using platform::MouseInputKind;

// The scenario gives this handle to both the foreground window and the one foreign window, so
// events that name a source window are compared against it.
constexpr int64_t kEditorWindow = 0x7000001;

// The editor covers x 0 to 1920 and y 0 to 1040, so a click at (100, 100) lands on it and a point
// at x 5000 lands on no window. The capsule starts hidden; tests that need it on screen show it
// themselves.
json scenario() {
  return json{{"foreground", {{"pid", 4242}, {"exe", "Editor.exe"}, {"hwnd", kEditorWindow}}},
              {"foreignWindows",
               json::array({{{"handle", kEditorWindow}, {"pid", 4242}, {"exe", "Editor.exe"}, {"x", 0}, {"y", 0},
                             {"width", 1920}, {"height", 1040}}})},
              {"windows", {{"capsule", {{"x", 1000}, {"y", 500}, {"width", 300}, {"height", 50}, {"visible", false}}}}}};
}

// Every sessions call, and a scripted answer at release.
class RecordingSessions final : public SelectionSessions {
 public:
  // The kind is kept because `release` picks its answer from it. The log entry and the kind change
  // under one lock, so a reader never sees one without the other.
  void mouse_down(int64_t, const std::string& kind, int32_t, int32_t, bool, int64_t, uint32_t) override {
    std::lock_guard lock(mutex);
    calls.push_back("down:" + kind);
    open_kind = kind;
  }
  void drag() override { record("drag"); }
  void text_cursor(int32_t, int32_t) override { record("text-cursor"); }
  // The answer depends on the kind of the last press: none open gives NoActiveSession,
  // "drag-select" is rejected as a drag that did not move far enough, and "double-click" gives a
  // session with the release point and window. Each answer leaves `open_kind` empty, so a second
  // release without a press finds no session.
  SessionRelease release(int64_t, int32_t x, int32_t y, int64_t hwnd, uint32_t pid) override {
    std::lock_guard lock(mutex);
    calls.push_back("release");
    if (open_kind.empty()) return NoActiveSession{};
    if (open_kind == "drag-select") {
      open_kind.clear();
      return SessionRejected{"drag-threshold-not-met"};
    }
    SelectionSession s;
    s.trigger = open_kind == "double-click" ? SessionTrigger::DoubleClick : SessionTrigger::DragSelect;
    s.release_cursor = {x, y};
    s.source_hwnd = hwnd;
    s.source_pid = pid;
    open_kind.clear();
    return s;
  }
  // `record` takes and frees the mutex itself. It has to run before the lock below, since a
  // std::mutex must not be locked twice by one thread.
  void cancel(int64_t, const std::string& reason) override {
    record("cancel:" + reason);
    std::lock_guard lock(mutex);
    open_kind.clear();
  }
  void record(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
  }
  // Guards `calls` and `open_kind`, which the hooks change while a test may be reading them; tests
  // take it before they look at `calls`.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::string open_kind;
};

class InputHooksTest : public ::testing::Test {
 protected:
  // One host serves the whole suite, so state left by one test would reach the next; `SetUp` puts
  // it back. Tests move the fake clock by relative steps and don't rely on its absolute value.
  static void SetUpTestSuite() {
    host_ = new testing::TestHost(scenario());
    set_hook_app_handle(host_->host().app());
  }

  // The hooks and the capture are stopped before anything is reset, so the reset state isn't
  // written to by a hook left running. The event list is emptied last, which also drops what the
  // stopping itself may have emitted.
  void SetUp() override {
    stop_input_hooks();
    stop_capture();
    {
      auto& g = mouse_globals();
      std::lock_guard lock(g.state_mutex);
      // Clears the memory of earlier presses; otherwise a first click here could count as the
      // second or third of a previous test's series.
      g.state = MouseState{};
      // A press consumed as a shortcut also has its release swallowed. A flag left over would eat
      // the first release of the next test.
      g.swallow_next_left_up = false;
    }
    (void)set_active_mouse_shortcuts({});
    modifier_state().reset();
    store_capsule_hooks_config(CapsuleHooksConfig{});
    sessions_ = std::make_shared<RecordingSessions>();
    set_selection_sessions(sessions_);
    {
      std::lock_guard lock(events().mutex);
      events().emitted.clear();
    }
  }

  // The hooks stop before the sessions object is taken away from them.
  void TearDown() override {
    stop_input_hooks();
    stop_capture();
    set_selection_sessions(nullptr);
  }

  // These functions return references to shared flags, so assigning to the call result changes the
  // flag itself.
  static void stop_capture() {
    shortcuts_paused() = false;
    capture_mode() = false;
    shortcut_listener_enabled() = false;
    stop_raw_input_listener();
  }

  platform::FakePlatform& fake() { return host_->fake(); }
  platform::FakeInputHooks& input() { return host_->fake().input(); }
  testing::NullEvents& events() { return host_->events(); }

  // Waits until the hook runs, because keys scripted earlier would have no hook to receive them. A
  // failed ASSERT in a helper leaves only the helper; the test body goes on.
  void start_keyboard(std::vector<std::string> keys = {}) {
    keyboard_ = start_keyboard_hook_threads(build_trigger_slots(keys));
    ASSERT_TRUE(input().wait_running(FakeInputSource::Keyboard, true));
  }
  void start_mouse() {
    mouse_ = start_mouse_hook_threads();
    ASSERT_TRUE(input().wait_running(FakeInputSource::Mouse, true));
  }

  // Two clicks and a third press 100 ms apart at about one point; answers the third press's mouse_seq.
  uint64_t three_quick_presses() {
    // The presses lie one pixel and 100 ms apart, close enough to count as one series. The third
    // button stays down, so the caller decides when its release comes.
    click(400, 300);
    fake().advance(100);
    click(401, 301);
    fake().advance(100);
    mouse(MouseInputKind::LeftDown, 400, 300);
    return mouse_globals().latest_mouse_seq.load();
  }

  void key(uint32_t vk, bool down, bool injected = false) { ASSERT_TRUE(input().key(KeyInput{vk, 0, down, injected})); }
  // The event time is the fake clock plus a fixed 1000, so the gap between two events is exactly
  // what the test advanced between them.
  InputVerdict mouse(MouseInputKind kind, int32_t x, int32_t y) {
    return input().mouse(MouseInput{kind, {x, y}, uint64_t(fake().monotonic_ms() + 1000), 0, false}).value();
  }
  void click(int32_t x, int32_t y) {
    mouse(MouseInputKind::LeftDown, x, y);
    mouse(MouseInputKind::LeftUp, x, y);
  }

  // Events named `name` once at least `count` of them arrived (empty on time-out).
  std::vector<json> wait_events(const std::string& name, size_t count) {
    // A real-time deadline: events are emitted from other threads, which need real time to run
    // even while the fake clock stands still. On time-out the matches found so far are returned,
    // so callers check the size before indexing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto found = named(name);
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Copies the payloads under the lock, so the caller can read them while more events arrive. It
  // must not be called with the events mutex held.
  std::vector<json> named(const std::string& name) {
    std::lock_guard lock(events().mutex);
    std::vector<json> out;
    for (const auto& e : events().emitted) {
      if (e.event == name) out.push_back(e.payload);
    }
    return out;
  }
  // Turns each gesture into "slot event", for example "LCtrl press", in the order of emission.
  std::vector<std::string> gesture_log() {
    std::vector<std::string> out;
    for (const auto& e : named("gesture-event")) out.push_back(e["slot"].get<std::string>() + " " + e["event"].get<std::string>());
    return out;
  }
  // The RCtrl press is a marker: whatever was due before it is emitted before it.
  std::vector<std::string> gestures_up_to_marker() {
    // Markers are counted rather than looked for, because an earlier call in the same test leaves
    // its own "RCtrl press" in the log.
    auto markers = [&] {
      auto log = gesture_log();
      return std::count(log.begin(), log.end(), "RCtrl press");
    };
    const auto before = markers();
    key(vk::kRControl, true);
    key(vk::kRControl, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (markers() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Cuts the log at the last marker and then removes the marker itself. Entries from before an
    // earlier marker stay in, including that marker, so a second call returns the whole history.
    auto log = gesture_log();
    while (!log.empty() && log.back() != "RCtrl press") log.pop_back();
    if (!log.empty()) log.pop_back();
    return log;
  }

  // Waits up to ten real seconds and returns an empty optional if nothing came; the status is
  // dropped, so callers assert on the value.
  std::optional<PipelineTrigger> next_trigger(TriggerReceiver& receiver) {
    auto [status, value] = receiver.receive_for(std::chrono::seconds(10));
    return value;
  }

  static testing::TestHost* host_;
  std::shared_ptr<RecordingSessions> sessions_;
  // Empty until the matching start helper runs. gtest builds a new fixture object for each test,
  // so no receiver carries over.
  std::optional<TriggerReceiver> keyboard_;
  std::optional<TriggerReceiver> mouse_;
};

testing::TestHost* InputHooksTest::host_ = nullptr;

// A key held up to 180 ms is a tap, whose release is held back for 250 ms in case a second press
// follows. At 249 ms only the press may be in the log.
TEST_F(InputHooksTest, TapTimingDecidesReleaseAndDoublePress) {
  start_keyboard();
  key(vk::kLControl, true);
  fake().advance(180);
  key(vk::kLControl, false);
  fake().advance(249);
  EXPECT_EQ(gestures_up_to_marker(), (std::vector<std::string>{"LCtrl press"}));
  // Completes the 250 ms since LCtrl went up. The three events are then LCtrl press, the marker's
  // press and LCtrl release; the marker's own release is still 249 ms away.
  fake().advance(1);
  ASSERT_EQ(wait_events("gesture-event", 3).size(), 3u);
  EXPECT_EQ(gesture_log().back(), "LCtrl release");

  // A tap of 181 ms is a hold: its release comes at once.
  fake().advance(1000);
  key(vk::kLControl, true);
  fake().advance(181);
  key(vk::kLControl, false);
  // Six events: the three from before, the marker's delayed release during the 1000 ms step, then
  // LCtrl press and release. The clock is not moved after the key-up, so the release can't have
  // been a delayed one.
  ASSERT_EQ(wait_events("gesture-event", 6).size(), 6u);
  EXPECT_EQ(gesture_log().back(), "LCtrl release");

  // A second press 250 ms after a tap's key-up is a double press; at 251 ms it is a new press.
  fake().advance(1000);
  // LShift goes up at 50 ms and down again at 300 ms, exactly 250 ms later, which still counts as
  // a double press. LAlt repeats this with 251 ms and gets two separate presses.
  key(vk::kLShift, true);
  fake().advance(50);
  key(vk::kLShift, false);
  fake().advance(250);
  key(vk::kLShift, true);
  fake().advance(50);
  key(vk::kLShift, false);
  fake().advance(1000);
  key(vk::kLMenu, true);
  fake().advance(50);
  key(vk::kLMenu, false);
  fake().advance(251);
  key(vk::kLMenu, true);
  key(vk::kLMenu, false);
  // Lets the last LAlt tap's delayed release fall due before the marker is pressed.
  fake().advance(1000);
  auto log = gestures_up_to_marker();
  // The tap's delayed release falls due at the same instant as the second press, just before it.
  ASSERT_GE(log.size(), 8u);
  // Only the last eight entries are compared, as the log still begins with the LCtrl and marker
  // gestures from the first half.
  const std::vector<std::string> tail(log.end() - 8, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"LShift press", "LShift release", "LShift doublePress", "LShift persist",
                                            "LAlt press", "LAlt release", "LAlt press", "LAlt release"}));
}

// Two holds are made, the first with the capsule shown, yet just one press and release pair may
// reach the log. At 400 ms both are beyond the tap limit, so no delayed release is involved.
TEST_F(InputHooksTest, ReleaseInFrontOfTheLightWindowStillEndsThePress) {
  start_keyboard();
  ASSERT_TRUE(fake().show("capsule", true));
  key(vk::kLControl, true);
  fake().advance(400);
  key(vk::kLControl, false);
  ASSERT_TRUE(fake().hide("capsule"));
  fake().advance(1000);
  key(vk::kLControl, true);
  fake().advance(400);
  key(vk::kLControl, false);
  EXPECT_EQ(gestures_up_to_marker(), (std::vector<std::string>{"LCtrl press", "LCtrl release"}));
}

// Of these key events only the physical press of B counts: the A events are injected and a
// modifier such as LShift does not dismiss.
TEST_F(InputHooksTest, PhysicalKeysDismissTheLightWindowAndInjectedOnesDoNot) {
  start_keyboard();
  key('A', true, true);
  key('A', false, true);
  key(vk::kLShift, true);
  key(vk::kLShift, false);
  key('B', true);
  key('B', false);
  auto dismissals = wait_events("light-window-dismiss", 1);
  ASSERT_EQ(dismissals.size(), 1u);
  EXPECT_EQ(dismissals[0], (json{{"source", "keyboard"}, {"reason", "physical-key"}}));
}

TEST_F(InputHooksTest, TriggerKeysMatchTheLogicalModifiersAndPassThrough) {
  start_keyboard({"Ctrl+C"});
  // Set before the key press, because the trigger carries the sequence number and the test checks
  // that it is this one.
  input().set_clipboard_sequence(77);
  // An injected Ctrl changes the logical modifiers but not the physical ones. The trigger below is
  // matched against the logical state, so it still fires.
  key(vk::kLControl, true, true);
  auto state = debug_modifier_state();
  EXPECT_EQ(state["physical"]["ctrl"], false);
  EXPECT_EQ(state["logical"]["ctrl"], true);
  EXPECT_EQ(state["keyboard_hook"], true);
  key('C', true, true);
  auto trigger = next_trigger(*keyboard_);
  ASSERT_TRUE(trigger.has_value());
  // A reference into `trigger`, valid as long as that optional lives and is not reassigned.
  const auto& kb = std::get<KeyboardTrigger>(*trigger);
  EXPECT_EQ(kb.shortcut, "Ctrl+C");
  EXPECT_EQ(kb.clipboard_sequence, 77u);
  EXPECT_EQ(kb.source_hwnd, kEditorWindow);
  EXPECT_EQ(kb.source_pid, 4242u);
  // Ctrl+Shift+C is not Ctrl+C: no trigger, and the light window is told of the key.
  key(vk::kLShift, true);
  // The injected Ctrl was never released, so with LShift the combination is Ctrl+Shift+C.
  key('C', true);
  EXPECT_EQ(wait_events("light-window-dismiss", 1).size(), 1u);
  // The dismissal has arrived, so the hook has already dealt with the key and a receive without
  // waiting is enough.
  EXPECT_FALSE(keyboard_->receive_for(std::chrono::milliseconds(0)).second.has_value());
}

TEST_F(InputHooksTest, StopThenStartRightAwayRunsBothHooksAgain) {
  start_input_hooks({"Ctrl+C"});
  ASSERT_TRUE(input().wait_running(FakeInputSource::Keyboard, true));
  ASSERT_TRUE(input().wait_running(FakeInputSource::Mouse, true));
  // Stop and start follow each other with no wait between them. The status must name both hooks as
  // running straight after the start returns.
  ASSERT_TRUE(host_->call("stop_capsule_hooks").ok());
  ASSERT_TRUE(host_->call("start_capsule_hooks").ok());
  auto status = host_->call("debug_hooks_status");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value()["keyboard_hook"], true);
  EXPECT_EQ(status.value()["mouse_hook"], true);
  EXPECT_TRUE(input().wait_running(FakeInputSource::Keyboard, true));
  EXPECT_TRUE(input().wait_running(FakeInputSource::Mouse, true));
  EXPECT_EQ(status.value()["config"]["long_press_enabled"], true);
}

TEST_F(InputHooksTest, MouseShortcutNamesAreCanonicalAndOnlyMainMaySetThem) {
  // Spaces are trimmed, modifiers are put in a fixed order and the repeated MB4 is kept once, so
  // the status lists "Ctrl+Shift+LButton" and "MB4".
  auto set = host_->call("set_mouse_shortcuts", {{"shortcuts", {" Shift + Ctrl + LButton ", "MB4", "MB4"}}});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(host_->call("debug_hooks_status").value()["mouse_shortcuts"], json({"Ctrl+Shift+LButton", "MB4"}));
  // Only left-button shortcuts take a bit: Ctrl+Shift+LButton has bit 5 and MB4 adds none. The
  // platform's left-button grabs carry the same bit.
  EXPECT_EQ(active_mouse_shortcut_mask(), uint64_t{1} << 5);
  EXPECT_EQ(input().left_button_grabs(), uint8_t{1} << 5);
  // The last argument is the calling window. The list sent is empty, so a call that got through
  // would clear the shortcuts; the check after the loop shows they are still there.
  auto refused = host_->call("set_mouse_shortcuts", {{"shortcuts", json::array()}}, "capsule");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "set_mouse_shortcuts is only allowed from the main window");

  // Refused are a left button without modifiers, button numbers 1 and 256, a lower-case modifier,
  // a repeated one and an unknown one.
  for (const char* bad : {"LButton", "DblLButton", "MB1", "MB256", "ctrl+LButton", "Ctrl+Ctrl+LButton", "Ctrl+Meta+LButton"}) {
    auto r = set_active_mouse_shortcuts({bad});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("invalid mouse shortcut: ") + bad);
  }
  // A refused name leaves the previous list whole.
  EXPECT_EQ(active_mouse_shortcuts(), (std::vector<std::string>{"Ctrl+Shift+LButton", "MB4"}));
  // A leading zero in "MB02" is accepted. Of these three only Shift+Alt+DblLButton takes a mask
  // bit, number 14.
  ASSERT_TRUE(set_active_mouse_shortcuts({"MB02", "Ctrl+MB9", "Shift+Alt+DblLButton"}).ok());
  EXPECT_EQ(active_mouse_shortcut_mask(), uint64_t{1} << 14);
}

TEST_F(InputHooksTest, ShortcutClickIsConsumedWithItsReleaseUnlessPaused) {
  start_mouse();
  ASSERT_TRUE(set_active_mouse_shortcuts({"Ctrl+LButton"}).ok());
  // Sent to the fake directly, without the `key` helper's assertion, as only the mouse hook runs
  // in this test. Ctrl stays down to the end, which is why the capture below reports "Ctrl+MB2".
  input().key(KeyInput{vk::kLControl, 0, true, false});
  EXPECT_EQ(mouse(MouseInputKind::LeftDown, 200, 300), InputVerdict::Consume);
  // The release is consumed along with its press; passed on alone, it would reach the application
  // as a button-up without a button-down.
  EXPECT_EQ(mouse(MouseInputKind::LeftUp, 200, 300), InputVerdict::Consume);
  auto pressed = wait_events("mouse-button-pressed", 1);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0], (json{{"shortcut", "Ctrl+LButton"}, {"cursor", {{"x", 200}, {"y", 300}}}}));

  // Two seconds apart, the next press is not taken as a continuation of the first click.
  fake().advance(2000);
  ASSERT_TRUE(host_->call("start_mouse_capture").ok());
  // While a capture runs, the same Ctrl+click goes through to the windows and fires no shortcut;
  // the final count of one "mouse-button-pressed" confirms it.
  EXPECT_EQ(mouse(MouseInputKind::LeftDown, 200, 300), InputVerdict::PassOn);
  EXPECT_EQ(mouse(MouseInputKind::LeftUp, 200, 300), InputVerdict::PassOn);
  ASSERT_TRUE(input().wait_running(FakeInputSource::RawButtons, true));
  ASSERT_TRUE(input().raw_button(2));
  auto captured = wait_events("mouse-button-capture", 1);
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0], (json{{"shortcut", "Ctrl+MB2"}}));
  ASSERT_TRUE(host_->call("stop_mouse_capture").ok());
  EXPECT_TRUE(input().wait_running(FakeInputSource::RawButtons, false));
  EXPECT_EQ(named("mouse-button-pressed").size(), 1u);
}

TEST_F(InputHooksTest, ThirdQuickPressOnTextIsATripleClick) {
  start_mouse();
  input().set_text_cursor(true);
  const uint64_t third = three_quick_presses();
  auto first = next_trigger(*mouse_);  // the double click's session, handed over at its release
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(trigger_name(*first), "double-click");
  // Each press takes the next sequence number, so the double click carries the second press's
  // number, one below the third's.
  EXPECT_EQ(std::get<SelectionSession>(*first).mouse_seq, third - 1);
  // Over text the triple click is handed over at the press: the button is still down here, and its
  // release follows below.
  auto triple = next_trigger(*mouse_);
  ASSERT_TRUE(triple.has_value());
  ASSERT_TRUE(std::holds_alternative<MouseTripleClick>(*triple));
  EXPECT_EQ(std::get<MouseTripleClick>(*triple).mouse_seq, third);
  EXPECT_EQ(std::get<MouseTripleClick>(*triple).cursor, (CursorPosition{400, 300}));
  mouse(MouseInputKind::LeftUp, 400, 300);
  // Only the first press started a pointer sequence; the others continued it.
  EXPECT_EQ(wait_events("light-window-pointer-sequence-start", 1).size(), 1u);
  std::lock_guard lock(sessions_->mutex);
  // The third press opens no session and its release asks for none. The first release was answered
  // with a rejection, so it gave no trigger.
  EXPECT_EQ(sessions_->calls, (std::vector<std::string>{"down:drag-select", "release", "down:double-click", "release"}));
}

TEST_F(InputHooksTest, ThirdQuickPressWithoutTheTextCursorWaitsForAPublicationAtItsRelease) {
  start_mouse();
  input().set_text_cursor(false);  // a browser's page draws its own cursor
  const uint64_t third = three_quick_presses();
  auto first = next_trigger(*mouse_);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(trigger_name(*first), "double-click");
  {
    // The third button is still down. Without the text cursor the press opened an ordinary drag
    // session, and only its rejection at the release turns it into a triple click.
    std::lock_guard lock(sessions_->mutex);
    EXPECT_EQ(sessions_->calls.back(), "down:drag-select") << "the press itself is an ordinary press";
  }
  mouse(MouseInputKind::LeftUp, 400, 300);
  auto triple = next_trigger(*mouse_);
  ASSERT_TRUE(triple.has_value());
  ASSERT_TRUE(std::holds_alternative<MouseTripleClick>(*triple));
  const auto& t = std::get<MouseTripleClick>(*triple);
  EXPECT_EQ(t.mouse_seq, third);
  EXPECT_EQ(t.cursor, (CursorPosition{400, 300}));
  EXPECT_TRUE(t.needs_publication);

  // A single still press without the text cursor stays a rejected drag.
  fake().advance(2000);
  click(900, 700);
  // Nothing signals that a trigger will not come, so this waits a short real time. The fake clock
  // stands still meanwhile, so no long press can fall due.
  auto [status, none] = mouse_->receive_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(none.has_value());
}

TEST_F(InputHooksTest, StillPressOfHalfASecondIsOneLongPress) {
  start_mouse();
  mouse(MouseInputKind::LeftDown, 600, 400);
  fake().advance(499);
  // Brings the hold to exactly 500 ms, the point at which the long press fires without the button
  // being released.
  fake().advance(1);
  auto trigger = next_trigger(*mouse_);
  ASSERT_TRUE(trigger.has_value());
  ASSERT_TRUE(std::holds_alternative<MouseLongPress>(*trigger));
  EXPECT_EQ(std::get<MouseLongPress>(*trigger).cursor, (CursorPosition{600, 400}));
  mouse(MouseInputKind::LeftUp, 600, 400);
  fake().advance(1000);
  // Neither the release nor another second of clock time may add a trigger to the one already
  // received.
  EXPECT_FALSE(mouse_->receive_for(std::chrono::milliseconds(0)).second.has_value());
  std::lock_guard lock(sessions_->mutex);
  // The long press cancels the session its press had opened, and the later release is not passed
  // to the sessions at all.
  EXPECT_EQ(sessions_->calls, (std::vector<std::string>{"down:drag-select", "cancel:long-press-triggered"}));
}

TEST_F(InputHooksTest, PressesOnACaptureOverlayStartNoGestureUntilTheirRelease) {
  start_mouse();
  hold_pointer_for_capture(7);
  mouse(MouseInputKind::LeftDown, 600, 400);
  fake().advance(600);  // long enough for a long press
  mouse(MouseInputKind::Move, 700, 500);
  // The release that follows belongs to a press made under the hold, so it must still be ignored
  // though the pointer is free by then.
  release_pointer_for_capture(7);  // the overlay closes before its release arrives
  mouse(MouseInputKind::LeftUp, 700, 500);
  // Giving up the same hold a second time has no effect on the press that follows.
  release_pointer_for_capture(7);
  // Triggers arrive in order: the first one is the long press made afterwards.
  mouse(MouseInputKind::LeftDown, 300, 200);
  fake().advance(500);
  auto trigger = next_trigger(*mouse_);
  ASSERT_TRUE(trigger.has_value());
  ASSERT_TRUE(std::holds_alternative<MouseLongPress>(*trigger)) << trigger_name(*trigger);
  EXPECT_EQ(std::get<MouseLongPress>(*trigger).cursor, (CursorPosition{300, 200}));
  mouse(MouseInputKind::LeftUp, 300, 200);
  std::lock_guard lock(sessions_->mutex);
  // Both calls come from the second press; the press, move and release that began on the overlay
  // left no trace.
  EXPECT_EQ(sessions_->calls, (std::vector<std::string>{"down:drag-select", "cancel:long-press-triggered"}));
}

TEST_F(InputHooksTest, ACaptureHoldsThePointerUntilItsOwnRelease) {
  hold_pointer_for_capture(3);
  hold_pointer_for_capture(4);  // a new capture replaced the first
  // Number 3 no longer holds the pointer, so its late release must not free it for capture 4.
  release_pointer_for_capture(3);
  EXPECT_TRUE(pointer_held_by_capture());
  release_pointer_for_capture(4);
  EXPECT_FALSE(pointer_held_by_capture());
}

TEST_F(InputHooksTest, PressesTellTheLightWindowWhereTheyHit) {
  // Takes away the recorder installed by `SetUp`; the release then finds no session, which gives
  // the dismiss reason checked below.
  set_selection_sessions(nullptr);
  start_mouse();
  click(100, 100);
  auto starts = wait_events("light-window-pointer-sequence-start", 1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["light_window_input_disposition"], "pass-through");
  EXPECT_EQ(starts[0]["light_window_point_hit"], "outside");
  EXPECT_EQ(starts[0]["started_on_capsule"], false);
  EXPECT_EQ(starts[0]["source_hwnd"], kEditorWindow);
  EXPECT_EQ(starts[0]["pointer_sequence_reason"], "new-sequence");
  auto dismiss = wait_events("light-window-dismiss", 1);
  ASSERT_EQ(dismiss.size(), 1u);
  EXPECT_EQ(dismiss[0]["reason"], "selection.no-active-session");
  EXPECT_EQ(dismiss[0]["source"], "mouse");

  // Visible light window (1000,500 300x50): 2 pixels beyond its right edge is still its bounds.
  ASSERT_TRUE(fake().show("capsule", false));
  fake().advance(2000);
  // Lies over x 1300 to 1400, so both clicks beside the capsule fall within another process's
  // window. The capsule's right edge is 1000 + 300 = 1300: 1302 still counts as its bounds, 1303
  // is outside.
  fake().add_foreign_window({0x7000002, 99, "other", {1300, 480, 100, 100}});
  click(1302, 520);
  fake().advance(2000);
  click(1303, 520);
  starts = wait_events("light-window-pointer-sequence-start", 3);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[1]["light_window_point_hit"], "window-bounds");
  EXPECT_EQ(starts[1]["light_window_input_disposition"], "protect-inside-light-window");
  EXPECT_EQ(starts[2]["light_window_point_hit"], "outside");
  EXPECT_EQ(starts[2]["light_window_input_disposition"], "dismiss-outside");

  // A wheel turn outside the visible light window asks it to close, with a sequence number of its own.
  const uint64_t latest = mouse_globals().latest_mouse_seq.load();
  mouse(MouseInputKind::Wheel, 10, 10);
  dismiss = wait_events("light-window-dismiss", 3);
  ASSERT_GE(dismiss.size(), 2u);
  EXPECT_EQ(dismiss.back()["reason"], "wheel");
  EXPECT_EQ(dismiss.back()["latest_mouse_seq"], latest);
  // The wheel takes a new number for itself, while `latest_mouse_seq` in the payload stays at that
  // of the last press.
  EXPECT_GT(dismiss.back()["mouse_seq"].get<uint64_t>(), latest);
}

TEST_F(InputHooksTest, StalledEmitterKeepsSixtyFourEventsAndDropsTheRest) {
  start_mouse();
  std::vector<int> accepted;
  {
    // The emitter stalls in an emission while the windows' side is held.
    std::lock_guard hold(events().mutex);
    for (int i = 0; i < 70; ++i) {
      // `put` answers false when the queue is full. The accepted numbers are kept because it isn't
      // known beforehand which ones are dropped.
      if (mouse_emitter_slot().put("probe", json{{"n", i}})) accepted.push_back(i);
    }
  }
  // 64 wait in the queue, beside what the emitter had already taken before it
  // stalled (how many depends on when its thread ran); the rest is dropped.
  EXPECT_GE(accepted.size(), 64u);
  EXPECT_LT(accepted.size(), 70u);
  // The events mutex was freed at the end of the block above; `wait_events` locks it too and would
  // block forever inside that block.
  auto probes = wait_events("probe", accepted.size());
  ASSERT_EQ(probes.size(), accepted.size());
  // Compared with the accepted numbers, not with the index, since dropped events may leave gaps.
  for (size_t i = 0; i < probes.size(); ++i) EXPECT_EQ(probes[i]["n"], accepted[i]) << "in the order they were put";
}

TEST_F(InputHooksTest, CursorQueriesNameTheWindowAndProcess) {
  auto info = host_->call("get_cursor_info_for_point", {{"x", 50}, {"y", 60}});
  ASSERT_TRUE(info.ok());
  // The process name comes back in lower case, "editor.exe" for the scenario's "Editor.exe".
  EXPECT_EQ(info.value(), (json{{"x", 50}, {"y", 60}, {"monitor_x", 0}, {"monitor_y", 0}, {"monitor_width", 1920},
                                {"monitor_height", 1040}, {"dpi_scale", 1.0}, {"source_hwnd", kEditorWindow},
                                {"source_pid", 4242}, {"source_process", "editor.exe"}}));
  EXPECT_EQ(host_->call("get_foreground_process").value(), "editor.exe");
  // x 5000 is beyond the 1920 pixel monitor: no window is found, so the source fields are left
  // out, but the monitor is still reported.
  auto nowhere = host_->call("get_cursor_info_for_point", {{"x", 5000}, {"y", 60}});
  EXPECT_FALSE(nowhere.value().contains("source_hwnd"));
  EXPECT_EQ(nowhere.value()["monitor_width"], 1920);
  EXPECT_FALSE(host_->call("get_cursor_info_for_point", {{"x", "a"}, {"y", 60}}).ok());
}

}  // namespace
}  // namespace velnor::hooks
