// The selection pipeline on the platform double: triggers through
// process_event, the debug trigger and configuration commands, selection
// sessions, the PRIMARY selection listener and the capture resolution.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "hooks/capsule_hooks_config.h"
#include "hooks/hook_threads.h"
#include "hooks/pipeline/pipeline.h"
#include "hooks/trigger_suppression.h"
#include "hooks/selection_session/selection_session_manager.h"
#include "hooks/uia/selection_listener.h"
#include "hooks/mouse/mouse_hook.h"
#include "hooks/mouse/mouse_state.h"
#include "logging/logging.h"
#include "platform/input_hooks.h"
#include "selection_capture/selection_resolve.h"
#include "selection_capture/selection_snapshot.h"
#include "test_env.h"

namespace velnor::hooks {
namespace {

using selection_capture::SelectionResolveRequest;
using selection_capture::SelectionSnapshot;
using selection_capture::SelectionTarget;

// These handles and pids tie the tests together: scenario() lists them as windows, drag_session
// uses the editor's as its source, and the PRIMARY owners and resolve targets below are matched
// against them.
constexpr int64_t kEditor = 0x7000001;
constexpr int64_t kOther = 0x7000002;
constexpr uint32_t kEditorPid = 4242;
constexpr uint32_t kOtherPid = 5151;

// The two windows sit side by side: the editor spans x 0 to 999 and the other one starts at x
// 1000. Positions in the tests depend on this, such as a release at (400, 200) being inside the
// editor and x 1100 lying 100 px past its edge.
json scenario() {
  return json{{"cursor", {{"x", 500}, {"y", 300}}},
              {"nowMs", 1'700'000'000'000},
              {"foreground", {{"pid", kEditorPid}, {"exe", "Editor"}, {"hwnd", kEditor}, {"title", "notes - Editor"}}},
              {"foreignWindows",
               json::array({{{"handle", kEditor}, {"pid", kEditorPid}, {"exe", "Editor"}, {"x", 0}, {"y", 0},
                             {"width", 1000}, {"height", 1040}, {"title", "notes - Editor"}, {"class", "Editor"}},
                            {{"handle", kOther}, {"pid", kOtherPid}, {"exe", "other"}, {"x", 1000}, {"y", 0},
                             {"width", 920}, {"height", 1040}}})}};
}

// The tests share one host, and the hook state they drive is global, so a test starts clean only
// through SetUp. Table tests also call SetUp() by hand at the start of a row, so that events,
// snapshot, duplicate memory and PRIMARY left by the row before cannot decide the next one.
class SelectionPipelineTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The hooks reach the app through a global handle, so the host
  // has to be built and registered before a test calls process_event or starts a listener.
  static void SetUpTestSuite() {
    host_ = new testing::TestHost(scenario());
    set_hook_app_handle(host_->host().app());
  }

  // The foreground window, the copy-on-key reaction and the pressed primary button are not set
  // here. A test that changes one of them puts it back itself, or the change reaches the tests
  // after it.
  void SetUp() override {
    store_capsule_hooks_config(CapsuleHooksConfig{});
    reset_duplicate_trigger_for_tests();
    reset_trigger_suppression_for_tests();
    selection_capture::reset_selection_snapshot_for_tests();
    // The first rectangle is 1080 high and the second 1040. The debug trigger's payload and
    // message report the second one, so the two heights must stay different for that check to mean
    // anything.
    fake().set_monitors({platform::Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
    fake().accessibility().clear();
    fake().set_primary_selection(std::nullopt);
    // Events can be emitted from worker threads, so the list is touched under its mutex here and
    // in triggers().
    std::lock_guard lock(events().mutex);
    events().emitted.clear();
  }

  platform::FakePlatform& fake() { return host_->fake(); }
  platform::Platform platform() { return fake().platform(); }
  testing::NullEvents& events() { return host_->events(); }

  // Returns copies taken under the lock, in the order they were emitted. The result does not
  // follow later events, so a test calls this again after each step, and the counts add up until
  // SetUp clears the list.
  std::vector<json> triggers() {
    std::lock_guard lock(events().mutex);
    std::vector<json> out;
    for (const auto& e : events().emitted) {
      if (e.event == "capsule-trigger") out.push_back(e.payload);
    }
    return out;
  }

  // Runs process_event on a worker while the fake clock moves on in 5 ms steps.
  void run_with_clock(const PipelineTrigger& trigger, const std::function<void(int64_t elapsed)>& on_step = {}) {
    // The platform value is declared before the future. If an assertion leaves this function
    // early, the future is destroyed first and its destructor waits for the worker, so the
    // worker's references to p and trigger stay valid.
    auto p = platform();
    auto done = std::async(std::launch::async, [&] { process_event(p, trigger); });
    int64_t elapsed = 0;
    // A pass waits up to 1 ms of real time for the worker and then moves the fake clock by 5 ms,
    // so fake time usually runs ahead of real time. It stops moving as soon as process_event
    // returns.
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      // The callback runs on the test's thread before the clock moves, so it sees 0, 5, 10 and so
      // on. A test may compare with an exact multiple of 5, such as elapsed == 20, and that step
      // comes once. A step later than the end of process_event is not reached.
      if (on_step) on_step(elapsed);
      fake().advance(5);
      elapsed += 5;
      // A failed assertion returns from this helper alone, not from the test that called it. The
      // limit counts fake time: 60,000 ms is 12,000 steps.
      ASSERT_LT(elapsed, 60'000) << "process_event did not finish";
    }
  }

  // Publishes a selection as soon as the listener watches PRIMARY.
  void publish_once_watched(const std::string& text, uint32_t owner, uint64_t claimed_at_ms = 0) {
    // The deadline is on the real clock because nothing advances the fake one here: the loop waits
    // for the listener thread to start, and retries while publish_primary_selection returns false.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fake().publish_primary_selection(text, owner, claimed_at_ms)) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the listener did not start watching";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Builds a drag from (300, 200) to (400, 200) in the editor. By default a session with proof
  // needs no text probe and one without proof needs it; tests that want another pairing set
  // requires_text_probe afterwards. A nullopt text means that the listener recorded nothing during
  // the drag.
  SelectionSession drag_session(std::optional<std::string> text, bool proof) {
    SelectionSession s;
    s.trigger = SessionTrigger::DragSelect;
    s.session_id = 7;
    s.text = std::move(text);
    s.has_text_selection_proof = proof;
    s.requires_text_probe = !proof;
    s.cursor = s.release_cursor = {400, 200};
    s.anchor_cursor = {300, 200};
    s.source_hwnd = kEditor;
    s.source_pid = kEditorPid;
    s.mouse_seq = 12;
    return s;
  }

  static testing::TestHost* host_;
};
testing::TestHost* SelectionPipelineTest::host_ = nullptr;

TEST_F(SelectionPipelineTest, DebugTriggerEmitsTheEighteenKeysAtTheCursor) {
  auto result = host_->call("debug_capsule_trigger", json::object());
  ASSERT_TRUE(result.ok());
  // The position comes from the scenario's cursor, since the call passes no arguments, and
  // 1920x1040 is the monitor's second rectangle.
  EXPECT_EQ(result.value(), "OK: emitted capsule-trigger at (500, 300) monitor=(0,0 1920x1040)");
  auto sent = triggers();
  ASSERT_EQ(sent.size(), 1u);
  // Compares the order of the keys as well as their names. The expected list is not alphabetical,
  // so this passes only while the json type keeps insertion order and the payload is built in this
  // order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : sent[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "cursor", "session_id", "anchor_cursor", "release_cursor",
                                            "uia_event_cursor", "mouse_seq", "monitor", "dpi_scale", "trigger",
                                            "source_process", "source_hwnd", "source_pid", "source_is_light_window",
                                            "window_title", "emitted_at_ms", "capture_path", "host_total_ms"}));
  EXPECT_EQ(sent[0]["text"], "debug test 测试");
  EXPECT_EQ(sent[0]["trigger"], "keyboard");
  EXPECT_EQ(sent[0]["window_title"], "Debug Window");
  EXPECT_EQ(sent[0]["capture_path"], "debug(0ms)");
  EXPECT_EQ(sent[0]["monitor"], (json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1040}}));

  // Disabled capsule: the debug trigger still emits; an empty text takes the default, an empty trigger stays.
  store_capsule_hooks_config(CapsuleHooksConfig{.enabled = false});
  ASSERT_TRUE(host_->call("debug_capsule_trigger", {{"args", {{"text", ""}, {"trigger", ""}, {"source_pid", 9}}}}).ok());
  sent = triggers();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["text"], "debug test 测试");
  EXPECT_EQ(sent[1]["trigger"], "");
  EXPECT_EQ(sent[1]["source_pid"], 9);

  // Without a monitor the command still succeeds and puts the failure in its message, and no event
  // goes out. The negative pid below is different: its arguments cannot be read, so the command
  // itself fails.
  fake().set_monitors({});
  result = host_->call("debug_capsule_trigger", json::object());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), "ERROR: failed to get monitor info");
  EXPECT_EQ(triggers().size(), 2u);
  EXPECT_FALSE(host_->call("debug_capsule_trigger", {{"args", {{"source_pid", -1}}}}).ok());
}

TEST_F(SelectionPipelineTest, ConfigurationCommandReadsItsOwnDefaultsAndKeepsTheOldOnError) {
  // Leaves out drag_select_enabled and long_press_enabled on purpose. The command fills in false
  // for the first and true for the second, so the two absent fields do not share one default.
  json config = {{"enabled", true},   {"trigger_keys", {"Ctrl+C"}}, {"mouse_double_click_enabled", false},
                 {"text_selection_enabled", true}, {"blacklist", {"a.exe"}},  {"whitelist", json::array()}};
  ASSERT_TRUE(host_->call("set_capsule_hooks_config", {{"config", config}}).ok());
  auto stored = capsule_hooks_config();
  EXPECT_FALSE(stored.drag_select_enabled);  // absent reads false here
  EXPECT_TRUE(stored.long_press_enabled);
  EXPECT_FALSE(stored.mouse_double_click_enabled);
  EXPECT_EQ(stored.trigger_keys, (std::vector<std::string>{"Ctrl+C"}));

  json missing = config;
  missing.erase("mouse_double_click_enabled");
  // A second change beside the missing field: if the command stored values while it was still
  // reading, trigger_keys would now be empty and the comparison with the old configuration would
  // show it.
  missing["trigger_keys"] = json::array();
  auto result = host_->call("set_capsule_hooks_config", {{"config", missing}});
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().get<std::string>().find("mouse_double_click_enabled"), std::string::npos);
  EXPECT_EQ(capsule_hooks_config(), stored);

  json wrong = config;
  // One entry of the wrong type rejects the whole configuration; the valid "a.exe" beside it is
  // not kept on its own.
  wrong["blacklist"] = json::array({"a.exe", 3});
  EXPECT_FALSE(host_->call("set_capsule_hooks_config", {{"config", wrong}}).ok());
  EXPECT_EQ(capsule_hooks_config(), stored);
}

TEST_F(SelectionPipelineTest, SanitisingRemovesInvisibleCharactersAndTrims) {
  // Trimming has to work on what remains once the invisible characters are gone: the newline is
  // only at the start after the zero-width space before it is removed.
  EXPECT_EQ(sanitize_trigger_text("\u200B\nhello\u0007 "), "hello");
  // The byte order mark, the direction marks and the C1 control go even between letters, while the
  // inner tab stays. The result is "abc", a tab and "z".
  EXPECT_EQ(sanitize_trigger_text("\uFEFFa\u202Ab\u2066c\tz\u0085"), "abc\tz");
  EXPECT_EQ(sanitize_trigger_text("\u200B\n\u200B "), "");
}

TEST_F(SelectionPipelineTest, DuplicateTextWithin300MsIsDroppedFromTheLastAcceptedOne) {
  // The call both asks and records: a false answer makes this text and time the new reference. At
  // 1200 the text is 200 ms after the reference and is dropped. At 1400 it is 200 ms after the
  // dropped one but 400 ms after the accepted one at 1000, so it passes. A different text passes 1
  // ms later.
  EXPECT_FALSE(is_duplicate_trigger("x", 1000));
  EXPECT_TRUE(is_duplicate_trigger("x", 1200));
  EXPECT_FALSE(is_duplicate_trigger("x", 1400));
  EXPECT_FALSE(is_duplicate_trigger("y", 1401));
}

TEST_F(SelectionPipelineTest, SessionTriggerWithEvidenceEmitsItsTextAndSnapshot) {
  auto p = platform();
  // Called directly on the test's thread, with nobody moving the fake clock, so a session that
  // already carries its text has to get through without waiting on that clock.
  process_event(p, drag_session("brave new", true));
  auto sent = triggers();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["text"], "brave new");
  EXPECT_EQ(sent[0]["trigger"], "drag-select");
  EXPECT_EQ(sent[0]["session_id"], 7);
  EXPECT_EQ(sent[0]["anchor_cursor"], (json{{"x", 300}, {"y", 200}}));
  EXPECT_EQ(sent[0]["mouse_seq"], 12);
  EXPECT_EQ(sent[0]["source_pid"], kEditorPid);
  // The window list says "Editor"; the payload carries the process name in lower case, as the
  // snapshot's target does.
  EXPECT_EQ(sent[0]["source_process"], "editor");
  EXPECT_EQ(sent[0]["window_title"], "notes - Editor");
  EXPECT_EQ(sent[0]["capture_path"], "");
  auto snapshot = selection_capture::selection_snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->origin, selection_capture::SnapshotOrigin::UiaEvidence);
  EXPECT_EQ(snapshot->trigger, "drag-select");

  // The same text again at once: snapshot refreshed, no second event.
  process_event(p, drag_session("brave new", true));
  EXPECT_EQ(triggers().size(), 1u);
}

TEST_F(SelectionPipelineTest, SessionTextIsTheSelectionTheSourceHoldsAtTheRelease) {
  // The listener read the selection while the drag was still growing it.
  auto p = platform();
  // The owner's pid equals the session's source pid, so the longer text held now replaces the
  // "brave new" that the listener recorded earlier in the drag.
  fake().set_primary_selection("brave new world", kEditorPid);
  process_event(p, drag_session("brave new", true));
  // Another program owns the selection now: the listener's text stands.
  fake().set_primary_selection("elsewhere", kOtherPid);
  // Uses other words than the first session, because the clock has not moved and the same text
  // would be dropped as a duplicate whichever source it came from.
  process_event(p, drag_session("old words", true));
  fake().set_primary_selection(std::nullopt);
  auto sent = triggers();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["text"], "brave new world");
  EXPECT_EQ(sent[1]["text"], "old words");
}

TEST_F(SelectionPipelineTest, SessionTextFromTheAccessibilityTreeWhenPrimaryHasNone) {
  auto p = platform();
  // Another program holds PRIMARY; the text view under the release shows the selection.
  fake().set_primary_selection("elsewhere", kOtherPid);
  // The region spans x 350 to 450 and y 150 to 250, so it contains the release point (400, 200).
  // Its pid is the editor's, unlike the owner of PRIMARY. Of its three texts the test expects
  // "brave new", not "new" or the full sentence.
  platform::FakeAccessibility::Region view;
  view.bounds = {350, 150, 100, 100};
  view.text = {kEditorPid, {"text", "scroll pane"}, true, "brave new", "new", "a brave new world"};
  fake().accessibility().add_region(view);
  // Proof and probe are set together here: the selection is a fact, but its text still has to be
  // read. With the probe left off, the session would be taken as it is, without text.
  auto probed = drag_session(std::nullopt, true);
  probed.requires_text_probe = true;
  run_with_clock(probed);
  auto sent = triggers();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["text"], "brave new");
}

TEST_F(SelectionPipelineTest, PasswordFieldSelectionsShowNoCapsule) {
  auto p = platform();
  platform::FakeAccessibility::Region entry;
  entry.bounds = {350, 150, 100, 100};
  // The field is known by its role alone: the three texts are nullopt, so no mask is there to
  // recognise and the role "password text" has to be enough.
  entry.text = {kEditorPid, {"password text", "filler", "frame"}, true, std::nullopt, std::nullopt, std::nullopt};
  // The first two rows are controls that do show a capsule. Without them the hidden rows would
  // also pass if the fixture never emitted anything. The probe column covers both ways in: a
  // session that must read its text and one that could be emitted without it.
  struct Case {
    const char* name;
    std::optional<std::string> primary;  // owned by the editor
    bool entry_under_release;
    bool probe;  // no text cursor was seen: the session reads the text itself
    bool shown;
  } cases[] = {
      {"a plain selection (the fixture works)", "secret words", false, true, true},
      {"a text cursor without text (the fixture works)", std::nullopt, false, false, true},
      {"the entry's mask in PRIMARY", "\u25CF\u25CF\u25CF\u25CF\u25CF", false, true, false},
      {"an asterisk mask", "********", false, true, false},
      {"the entry's role under the release", std::nullopt, true, true, false},
      {"a text cursor over the mask", "\u25CF\u25CF\u25CF", false, false, false},
      {"a text cursor over the entry's role", std::nullopt, true, false, false},
  };
  for (const auto& c : cases) {
    SetUp();
    if (c.primary) fake().set_primary_selection(*c.primary, kEditorPid);
    if (c.entry_under_release) fake().accessibility().add_region(entry);
    auto session = drag_session(std::nullopt, true);
    session.requires_text_probe = c.probe;
    // An earlier selection elsewhere: a hidden one must not leave it to be offered.
    selection_capture::store_selection_snapshot({std::nullopt, "", "an earlier selection", std::nullopt, 1});
    // A hidden case must both send no event and leave the snapshot slot empty, though it was
    // filled just above. A shown case replaces that earlier selection with its own snapshot, even
    // when it has no text.
    run_with_clock(session);
    EXPECT_EQ(triggers().size(), c.shown ? 1u : 0u) << c.name;
    EXPECT_EQ(selection_capture::selection_snapshot().has_value(), c.shown) << c.name;
  }
  // The listener takes the mask for neither evidence nor a trigger, and
  // withdraws the selection before it (Ctrl+A in the field, then a shortcut).
  SetUp();
  // From here the listener's handler is called directly, without its thread, while a drag is open
  // in the global session manager that the handler reports to.
  selection_capture::store_selection_snapshot({std::nullopt, "", "an earlier selection", std::nullopt, 1});
  auto& manager = selection_session_manager();
  const int64_t now = fake().monotonic_ms();
  manager.mouse_down(now, "drag-select", 300, 200, true, kEditor, kEditorPid);
  manager.drag();
  handle_primary_selection(p, {std::string("\u25CF\u25CF\u25CF"), kEditorPid, {400, 200}});
  // The release is still accepted, since the drag itself was real; std::get would throw on a
  // rejected one. What must be missing is the text: the mask is not recorded as the session's
  // evidence.
  auto released = std::get<SelectionSession>(manager.release(now + 300, 400, 200, kEditor, kEditorPid));
  EXPECT_EQ(released.text, std::nullopt);
  EXPECT_FALSE(selection_capture::selection_snapshot());
}

// A triple click and Ctrl+A select after the input reached the program, and
// some programs publish that selection later still (xterm at the release,
// also after a drag): until PRIMARY changes, it holds the selection from before.
TEST_F(SelectionPipelineTest, TripleClickCtrlAAndDragReadTheSelectionPublishedAfterTheInput) {
  // TripleNoCursor: a third press in a program that never showed the text
  // cursor; DragNoCursor: a drag that started beside the text (no text cursor).
  // CtrlAThenPanel: Ctrl+A, then a shortcut whose panel is in front before the read.
  enum Input { Triple, CtrlA, Drag, TripleNoCursor, DragNoCursor, DoubleNoCursor, CtrlAThenPanel };
  store_capsule_hooks_config({.trigger_keys = {"Ctrl+A"}});
  struct Case {
    // A shown case with a nullopt text means that an event went out with null as its text; a
    // hidden one means no event at all. A triple click over a text cursor is shown even when
    // nothing is published, while Ctrl+A and the gestures without a text cursor need something to
    // read.
    const char* name;
    Input input;
    std::optional<std::string> published;  // by the editor, 80 ms after the input
    bool shown;
    std::optional<std::string> text;
  } cases[] = {
      {"triple click: the line published at the release", Triple, "a whole line of words", true,
       "a whole line of words"},
      {"triple click: nothing published, the old word is not taken", Triple, std::nullopt, true, std::nullopt},
      {"triple click in a password field", Triple, "\u25CF\u25CF\u25CF\u25CF", false, std::nullopt},
      {"Ctrl+A: the whole text", CtrlA, "all of the text\nin two lines", true, "all of the text\nin two lines"},
      {"Ctrl+A: nothing published nor copied, no capsule", CtrlA, std::nullopt, false, std::nullopt},
      {"Ctrl+A in a password field", CtrlA, "\u2022\u2022\u2022", false, std::nullopt},
      {"Ctrl+A in a password field, a panel in front by the read", CtrlAThenPanel, "\u2022\u2022\u2022", false,
       std::nullopt},
      {"Ctrl+A: the whole text, a panel in front by the read", CtrlAThenPanel, "all of it", true, "all of it"},
      {"drag: the selection published at the release", Drag, "two words", true, "two words"},
      {"drag in a password field published at the release", Drag, "\u25CF\u25CF", false, std::nullopt},
      {"triple click without the text cursor: the line published", TripleNoCursor, "a whole line of words", true,
       "a whole line of words"},
      {"triple click without the text cursor: nothing published, no capsule", TripleNoCursor, std::nullopt, false,
       std::nullopt},
      {"drag beside the text: the selection its program published", DragNoCursor, "the sentence", true,
       "the sentence"},
      {"drag beside the text: nothing published, no capsule", DragNoCursor, std::nullopt, false, std::nullopt},
      // A browser publishes a double-clicked password field's plain text.
      {"double click without the text cursor: what it published is not taken", DoubleNoCursor, "hunter22", false,
       std::nullopt},
  };
  // The thread serves the whole table and is stopped after the loop. Publications are counted by
  // this listener, so it must be watching before a case takes its count.
  auto receiver = spawn_uia_thread();
  for (const auto& c : cases) {
    SetUp();
    // SetUp has just stored the default configuration, which has no trigger keys, and the pipeline
    // drops keyboard triggers when there are none.
    store_capsule_hooks_config({.trigger_keys = {"Ctrl+A"}});
    // The double-clicked word, published before the input (once the listener watches).
    publish_once_watched("word", kEditorPid);
    // Taken after the old word is out and before the input. The pipeline can then tell a later
    // publication by a count beyond this one, and "word", still held in PRIMARY, is not taken for
    // the new selection. Reading the count any earlier would let the old word pass as new.
    const uint32_t before = primary_publication_count();
    PipelineTrigger trigger = MouseTripleClick{{500, 300}, 9, before};
    if (c.input == CtrlA || c.input == CtrlAThenPanel) {
      trigger = KeyboardTrigger{"Ctrl+A", {500, 300}, 0, kEditor, kEditorPid, before};
    }
    const auto editor_in_front = fake().foreground();
    // The window in front no longer belongs to the editor, so the source has to come from the
    // handle and pid in the trigger. A read that looked at the foreground would miss the mask, or
    // look for the text in the wrong program.
    if (c.input == CtrlAThenPanel) fake().set_foreground(platform::ForegroundProcess{0x9900001, 7777, "velnor"});
    if (c.input == TripleNoCursor) {
      MouseTripleClick triple{{500, 300}, 9, before};
      // Without a text cursor the three presses prove nothing by themselves, so the trigger asks
      // for a publication since the input. This is what separates the rows that end with no
      // capsule from the plain triple click, which is shown without text.
      triple.needs_publication = true;
      trigger = triple;
    }
    if (c.input == Drag || c.input == DragNoCursor || c.input == DoubleNoCursor) {
      // Only the plain drag has proof; the other two need the text probe. DoubleNoCursor differs
      // from DragNoCursor in its trigger kind alone, yet the text published after it must be
      // refused, since it may be a password in plain characters.
      auto session = drag_session(std::nullopt, c.input == Drag);
      if (c.input == DoubleNoCursor) session.trigger = SessionTrigger::DoubleClick;
      session.primary_sequence = before;
      trigger = session;
    }
    bool published = false;
    run_with_clock(trigger, [&](int64_t elapsed) {
      // At or after 80 ms, with a flag so that it happens once. If process_event gives up sooner,
      // the text is not published at all, which also counts as nothing taken.
      if (c.published && !published && elapsed >= 80) {
        ASSERT_TRUE(fake().publish_primary_selection(*c.published, kEditorPid));
        published = true;
      }
    });
    // Restored before the assertions, because a failed ASSERT would leave the test at once and
    // SetUp does not put the foreground back.
    fake().set_foreground(editor_in_front);
    auto sent = triggers();
    ASSERT_EQ(sent.size(), c.shown ? 1u : 0u) << c.name;
    if (!c.shown) {
      // "word" is still an old selection in PRIMARY; a later consumer must not find it, or the
      // refused text, in the snapshot.
      EXPECT_FALSE(selection_capture::selection_snapshot()) << c.name;
      continue;
    }
    EXPECT_EQ(sent[0]["text"], c.text ? json(*c.text) : json(nullptr)) << c.name;
    EXPECT_EQ(selection_capture::selection_snapshot()->text, c.text) << c.name;
  }
  stop_uia_listener();
}

// A program claims PRIMARY with the time of the event it selected on: by
// that time a late publication of the gesture before is told from the input's
// own, and so is one that reached the listener before the hook saw the input.
TEST_F(SelectionPipelineTest, APublicationBelongsToTheInputByItsClaimTime) {
  store_capsule_hooks_config({.trigger_keys = {"Ctrl+A"}});
  // The key's time is what claim times are compared with. The old word claimed at 49,700 belongs
  // to an earlier gesture though it arrives after the key, while texts claimed at 50,002 and
  // 50,005 belong to the key. Without these times the pipeline would have only the order of
  // arrival to go by.
  constexpr uint64_t kKeyTime = 50'000;
  struct Case {
    const char* name;
    uint64_t before_input;  // claim time of a publication seen before the hook took its count (0: none)
    uint64_t late_old;      // claim time of the previous gesture's publication, arriving after (0: none)
    uint64_t fresh;         // claim time of the key's own publication, arriving after (0: none)
    std::optional<std::string> text;
  } cases[] = {
      {"the word of the gesture before arrives late, then the whole text", 0, kKeyTime - 300, kKeyTime + 5,
       "all of the text"},
      {"the whole text was published before the hook saw the key", kKeyTime + 2, 0, 0, "all of the text"},
      {"only the late word of the gesture before: nothing of the key's, no capsule", 0, kKeyTime - 300, 0,
       std::nullopt},
  };
  auto receiver = spawn_uia_thread();
  for (const auto& c : cases) {
    SetUp();
    store_capsule_hooks_config({.trigger_keys = {"Ctrl+A"}});
    publish_once_watched("word", kEditorPid, kKeyTime - 1000);
    if (c.before_input) ASSERT_TRUE(fake().publish_primary_selection("all of the text", kEditorPid, c.before_input));
    // The count is taken after the before_input publication, so by count alone nothing new has
    // come since the key. Only the claim time, 2 ms after the key, shows that the text already
    // held is the key's own.
    KeyboardTrigger key{"Ctrl+A", {500, 300}, 0, kEditor, kEditorPid, primary_publication_count(), kKeyTime};
    run_with_clock(key, [&](int64_t elapsed) {
      // The late word comes at 20 ms and the key's own text at 80 ms, so a reader that settled for
      // the first new publication would return "old". The equality tests hit because elapsed grows
      // in steps of 5.
      if (c.late_old && elapsed == 20) ASSERT_TRUE(fake().publish_primary_selection("old", kEditorPid, c.late_old));
      if (c.fresh && elapsed == 80) {
        ASSERT_TRUE(fake().publish_primary_selection("all of the text", kEditorPid, c.fresh));
      }
    });
    auto sent = triggers();
    ASSERT_EQ(sent.size(), c.text ? 1u : 0u) << c.name;
    if (c.text) EXPECT_EQ(sent[0]["text"], *c.text) << c.name;
  }
  stop_uia_listener();
}

// An office suite fills PRIMARY at the first request after its claim and
// keeps that text for the rest of the drag: the listener reads a claim made
// during a drag's press only once the button is up. A double click's word,
// published at its second press, is read at once.
TEST_F(SelectionPipelineTest, APublicationDuringADragIsReadOnceTheButtonIsUp) {
  auto& manager = selection_session_manager();
  // The mouse hook does not run in this test, so its view of the button is written by hand. The
  // listener needs double_click_press to tell a double click's second press from a drag's first
  // one.
  auto press = [](bool down, bool double_click) {
    auto& g = mouse_globals();
    std::lock_guard lock(g.state_mutex);
    g.state.left_down = down;
    g.state.double_click_press = double_click;
  };
  auto receiver = spawn_uia_thread();
  publish_once_watched("old", kOtherPid);
  // Gives the length of the recorded text, or nullopt while the current session has none. The
  // status reason is checked first, so a length left by another outcome is not mistaken for a
  // read.
  auto recorded = [&] {
    auto status = manager.status();
    return status && status->reason == "uia-text-recorded" ? status->text_len : std::nullopt;
  };
  // The listener runs on its own thread and waits on the fake clock, so the loop advances that
  // clock and sleeps briefly in real time to let the thread act.
  auto settle = [&] {
    for (int step = 0; !recorded(); ++step) {
      ASSERT_LT(step, 20'000) << "the selection was never read";
      fake().advance(5);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  // The button's state exists twice, in the platform and in the hook's globals, and a press is set
  // in both. If they disagreed, the listener would wait for the hook to catch up, which is the
  // subject of the last test in this file.
  fake().set_primary_button(true);
  press(true, true);
  manager.mouse_down(fake().monotonic_ms(), "double-click", 300, 200, true, kEditor, kEditorPid);
  ASSERT_TRUE(fake().publish_primary_selection("brown", kEditorPid));
  settle();
  EXPECT_EQ(recorded(), 5u) << "the double click's word";
  manager.cancel(fake().monotonic_ms(), "test");
  fake().advance(2000);  // past the late-evidence window

  press(true, false);
  manager.mouse_down(fake().monotonic_ms(), "drag-select", 300, 200, true, kEditor, kEditorPid);
  manager.drag();
  // The program claims PRIMARY in the middle of the drag. Reading now would fix the text at "The
  // quick b", 11 characters.
  ASSERT_TRUE(fake().publish_primary_selection("The quick b", kEditorPid));
  for (int step = 0; step < 40; ++step) {  // 200 ms with the button held
    fake().advance(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(recorded()) << "read while the button was held";
  // The text grows with no second publication, so the listener gets no new notice. The 19
  // characters expected below can come only from a read of the first claim put off until the
  // button is up.
  fake().set_primary_selection("The quick brown fox", kEditorPid);  // the drag went on
  fake().set_primary_button(false);
  press(false, false);
  settle();
  EXPECT_EQ(recorded(), 19u);
  auto released = std::get<SelectionSession>(manager.release(fake().monotonic_ms(), 400, 200, kEditor, kEditorPid));
  EXPECT_EQ(released.text, "The quick brown fox");
  stop_uia_listener();
}

TEST_F(SelectionPipelineTest, FiltersDropTriggersBeforeAnyText) {
  auto p = platform();
  struct Case {
    const char* name;
    CapsuleHooksConfig config;
  };
  // The editor is on both lists, in different spellings. The match ignores case and the ".exe"
  // ending, and a whitelist hit decides before the blacklist is considered.
  CapsuleHooksConfig whitelisted;
  whitelisted.whitelist = {"EDITOR.EXE"};
  whitelisted.blacklist = {"editor"};
  const Case dropped[] = {
      {"disabled", {.enabled = false}},
      {"kind off", {.drag_select_enabled = false}},
      {"blacklist", {.blacklist = {"Editor.exe"}}},
      {"not in whitelist", {.whitelist = {"other"}}},
  };
  for (const auto& c : dropped) {
    store_capsule_hooks_config(c.config);
    run_with_clock(drag_session("text", true));
    EXPECT_TRUE(triggers().empty()) << c.name;
  }
  store_capsule_hooks_config(whitelisted);
  // Has the same text as the dropped runs. They must not have entered the duplicate memory, or
  // this one could be refused as a repeat instead of being let through by the whitelist.
  run_with_clock(drag_session("text", true));
  EXPECT_EQ(triggers().size(), 1u) << "whitelist wins over blacklist";

  // Evidence without a selection fact is dropped; a drag without text needs the proof.
  store_capsule_hooks_config({});
  // Has a text but no proof of a selection, so the text alone does not carry a double click
  // through.
  auto double_click = drag_session("word", false);
  double_click.trigger = SessionTrigger::DoubleClick;
  run_with_clock(double_click);
  // Neither text, proof nor a request to probe: nothing is left to show. The next run changes only
  // the proof and is emitted with null text.
  auto no_text = drag_session(std::nullopt, false);
  no_text.requires_text_probe = false;
  run_with_clock(no_text);
  EXPECT_EQ(triggers().size(), 1u);
  run_with_clock(drag_session(std::nullopt, true));
  ASSERT_EQ(triggers().size(), 2u);
  EXPECT_TRUE(triggers()[1]["text"].is_null());

  // The text is new, so the duplicate filter cannot be what stops this run; without a monitor
  // there is no place for the capsule.
  fake().set_monitors({});
  run_with_clock(drag_session("other text", true));
  EXPECT_EQ(triggers().size(), 2u) << "no monitor";
}

TEST_F(SelectionPipelineTest, CtrlCWaitsForTheSourceProgramsCopy) {
  // The clipboard sequence is the one at the time of the key. The pipeline waits for it to change,
  // so a copy made before the key is not read as the result of the key.
  KeyboardTrigger ctrl_c{"Ctrl+C", {500, 300}, fake().input().clipboard_sequence(), kEditor, kEditorPid};
  store_capsule_hooks_config({.trigger_keys = {"Ctrl+C"}});
  bool copied = false;
  run_with_clock(ctrl_c, [&](int64_t elapsed) {
    if (!copied && elapsed >= 60) {
      // Set by the editor's pid at 60 ms, while process_event waits. The text also goes through
      // the sanitiser, which leaves "hello".
      fake().set_clipboard({{{"UTF8_STRING", "\u200B\nhello\u0007 "}}}, kEditorPid);
      copied = true;
    }
  });
  auto sent = triggers();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["text"], "hello");
  EXPECT_EQ(sent[0]["trigger"], "keyboard");
  EXPECT_TRUE(sent[0]["session_id"].is_null());
  EXPECT_TRUE(sent[0]["anchor_cursor"].is_null());
  EXPECT_EQ(selection_capture::selection_snapshot()->origin, selection_capture::SnapshotOrigin::ClipboardKey);

  // Another program's copy does not count: null text once 220 ms have passed.
  ctrl_c.clipboard_sequence = fake().input().clipboard_sequence();
  // Isolates the next run from the text just sent, so that its outcome depends on who owns the
  // copy. The sequence was renewed too, or the first copy would already count as the new one.
  reset_duplicate_trigger_for_tests();
  copied = false;
  const int64_t start = fake().monotonic_ms();
  run_with_clock(ctrl_c, [&](int64_t elapsed) {
    if (!copied && elapsed >= 60) {
      fake().set_clipboard({{{"UTF8_STRING", "not yours"}}}, kOtherPid);
      copied = true;
    }
  });
  sent = triggers();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1]["text"].is_null());
  // The other program's copy lands at 60 ms and must not end the wait: at least 250 ms of fake
  // time have passed by the time the event with null text is out.
  EXPECT_GE(fake().monotonic_ms() - start, 250);

  // A program that copies a password field's mask: no capsule, nothing kept.
  ctrl_c.clipboard_sequence = fake().input().clipboard_sequence();
  reset_duplicate_trigger_for_tests();
  copied = false;
  run_with_clock(ctrl_c, [&](int64_t elapsed) {
    if (!copied && elapsed >= 60) {
      fake().set_clipboard({{{"UTF8_STRING", "\u25CF\u25CF\u25CF\u25CF"}}}, kEditorPid);
      copied = true;
    }
  });
  // The count stays at 2 because the masked copy sends no event, not even one with null text, and
  // the snapshot kept from the runs before is withdrawn.
  EXPECT_EQ(triggers().size(), 2u);
  EXPECT_FALSE(selection_capture::selection_snapshot());

  // With no trigger keys, the keyboard hook's trigger is dropped.
  store_capsule_hooks_config({});
  run_with_clock(ctrl_c);
  EXPECT_EQ(triggers().size(), 2u);
}

TEST_F(SelectionPipelineTest, SessionsRejectLateReleasesAndOtherWindows) {
  // A manager of its own, with times passed in as numbers, so neither the global sessions nor the
  // fake clock has a part in the limits checked here.
  SelectionSessionManager m;
  EXPECT_FALSE(m.status());
  m.mouse_down(1000, "drag-select", 10, 10, true, kEditor, kEditorPid);
  m.drag();
  // The press is at 1000 and the release at 6001, which is 5001 ms and too late. The next session
  // runs from 7000 to 12000, exactly 5000 ms, and passes, so the limit includes its end value.
  auto late = m.release(6001, 40, 10, kEditor, kEditorPid);
  ASSERT_TRUE(std::holds_alternative<SessionRejected>(late));
  EXPECT_EQ(std::get<SessionRejected>(late).reason, "session-timeout");
  EXPECT_EQ(m.status()->status, "rejected");

  m.mouse_down(7000, "drag-select", 10, 10, true, kEditor, kEditorPid);
  m.drag();
  auto on_time = m.release(12000, 40, 10, kEditor, kEditorPid);
  ASSERT_TRUE(std::holds_alternative<SelectionSession>(on_time)) << "5000 ms is still accepted";
  EXPECT_TRUE(std::get<SelectionSession>(on_time).has_text_selection_proof);

  // Pressed in the editor and released over the other window. The time is well within the limit,
  // so the change of window alone is the reason for the rejection.
  m.mouse_down(13000, "double-click", 10, 10, false, kEditor, kEditorPid);
  auto moved = m.release(13100, 1500, 10, kOther, kOtherPid);
  EXPECT_EQ(std::get<SessionRejected>(moved).reason, "window-changed");
  auto json_status = to_json(*m.status());
  EXPECT_EQ(json_status["status"], "rejected");
  EXPECT_EQ(json_status["reason"], "window-changed");
  EXPECT_EQ(json_status["release_hwnd"], kOther);
  // The third press on this manager. Rejected sessions use up an id too, so ids do not repeat when
  // a gesture fails.
  EXPECT_EQ(json_status["session_id"], 3);

  m.mouse_down(14000, "drag-select", 10, 10, false, kEditor, kEditorPid);
  // The pointer moved 1 px and drag() was not called. The rejection also closes the session, so
  // the release that follows finds none.
  EXPECT_EQ(std::get<SessionRejected>(m.release(14100, 11, 10, kEditor, kEditorPid)).reason, "drag-threshold-not-met");
  EXPECT_TRUE(std::holds_alternative<NoActiveSession>(m.release(14200, 11, 10, kEditor, kEditorPid)));
}

TEST_F(SelectionPipelineTest, SessionEvidenceFromTheSameWindowOnlyAndLateWithin800Ms) {
  SelectionSessionManager m;
  m.mouse_down(1000, "double-click", 10, 10, false, kEditor, kEditorPid);
  // Evidence from another window is ignored without closing the session: the editor's own text is
  // still recorded 50 ms later.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.record_session_uia_text("x", 1, 0, 0, kOther, kOtherPid, 1050)));
  auto recorded = m.record_session_uia_text("word", 4, 12, 10, kEditor, kEditorPid, 1100);
  ASSERT_TRUE(std::holds_alternative<UiaTextRecorded>(recorded));
  EXPECT_EQ(m.status()->text_len, 4u);
  auto emitted = std::get<SelectionSession>(m.release(1200, 12, 10, kEditor, kEditorPid));
  EXPECT_EQ(emitted.text, "word");
  EXPECT_FALSE(emitted.requires_text_probe);
  // The release was at 1200, so evidence at 2000 is exactly 800 ms late and still matches the
  // session. At 2001 it is 801 ms late and gets no answer.
  EXPECT_TRUE(std::holds_alternative<UiaTextLate>(m.record_session_uia_text("word", 4, 0, 0, kEditor, kEditorPid, 2000)));
  EXPECT_EQ(m.status()->status, "suppressed");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.record_session_uia_text("w", 1, 0, 0, kEditor, kEditorPid, 2001)));

  m.mouse_down(3000, "drag-select", 10, 10, false, kEditor, kEditorPid);
  // Uses the same 5000 ms limit as a release: a press at 3000 is still tracked at 8000 and is
  // cleaned up at 8001. This ends a session whose release never comes.
  m.cleanup_stale_session(8000);
  EXPECT_EQ(m.status()->status, "tracking");
  m.cleanup_stale_session(8001);
  EXPECT_EQ(m.status()->reason, "session-timeout-cleanup");
}

TEST_F(SelectionPipelineTest, PrimarySelectionBecomesSessionEvidenceAndSnapshot) {
  auto p = platform();
  auto& manager = selection_session_manager();
  const int64_t now = fake().monotonic_ms();
  manager.mouse_down(now, "drag-select", 300, 200, true, kEditor, kEditorPid);
  manager.drag();
  fake().set_primary_selection("brave new", kEditorPid);
  // Hands the selection to the handler as the listener would, with its text, owner and pointer
  // position. The handler both records it in the open session and stores it as the snapshot, which
  // is why the two are checked after one call.
  handle_primary_selection(p, {std::string("brave new"), kEditorPid, {400, 200}});
  auto released = std::get<SelectionSession>(manager.release(now + 300, 400, 200, kEditor, kEditorPid));
  EXPECT_EQ(released.text, "brave new");
  EXPECT_EQ(released.uia_event_cursor, (CursorPosition{400, 200}));
  auto snapshot = selection_capture::selection_snapshot();
  ASSERT_TRUE(snapshot);
  // The path carries the text's length: "brave new" has 9 characters.
  EXPECT_EQ(snapshot->capture_path, "uia-event-sender(0ms,9ch)");
  EXPECT_EQ(snapshot->target->process, "editor");

  // A selection far from the pointer (outside the owner's window by more than 100 px) is ignored.
  selection_capture::reset_selection_snapshot_for_tests();
  fake().advance(2000);  // past the late-evidence window of the released session
  {
    // No session is open and no hook runs, so the gesture is recorded by hand. The handler accepts
    // a selection shortly after a gesture and takes the snapshot's trigger name from it, here
    // "double-click".
    auto& g = mouse_globals();
    std::lock_guard lock(g.state_mutex);
    g.state.last_gesture = GestureRecord{fake().monotonic_ms(), MouseGestureKind::DoubleClick};
  }
  handle_primary_selection(p, {std::string("far"), kEditorPid, {1200, 300}});
  EXPECT_FALSE(selection_capture::selection_snapshot());
  // The editor's right edge is at x 1000. A pointer at 1100 is exactly 100 px outside and is
  // accepted, while 1200 was 200 px outside and ignored.
  handle_primary_selection(p, {std::string("near"), kEditorPid, {1100, 300}});
  ASSERT_TRUE(selection_capture::selection_snapshot());
  EXPECT_EQ(selection_capture::selection_snapshot()->trigger, "double-click");
}

// A capture double that records its calls.
struct CaptureDouble {
  int calls = 0;
  std::optional<std::string> text;
  // The returned function points back to this object, so the double must outlive the resolve call
  // that uses it. It counts calls even when text is nullopt, which lets a test tell a capture that
  // found nothing from one that was not tried.
  selection_capture::ActiveCaptureFn fn() {
    return [this](const SelectionTarget&, selection_capture::SelectionCapturePolicy, const selection_capture::RecentContextMatch&) {
      ++calls;
      return selection_capture::ActiveCapture{"uia-focused(1ms)", text};
    };
  }
};

// Ctrl+A that its program does not publish: a Qt editor's selection comes by a
// copy, a browser's password field copies nothing (or its mask) and shows no
// capsule, a terminal gets no keys at all. PRIMARY's older selection is no
// longer taken for the current one, by the trigger nor by a later capture.
TEST_F(SelectionPipelineTest, CtrlAThatPublishesNothingIsReadByACopy) {
  struct Case {
    const char* name;
    std::optional<std::string> copied;  // what the program copies on Ctrl+Insert
    const char* exe;
    std::optional<std::string> shown;   // the capsule's text; nullopt: no capsule
    bool keys_sent;
  } cases[] = {
      {"an editor: the copy gives the whole text", "all of the text\nin two lines", "Editor",
       "all of the text\nin two lines", true},
      {"a password field that copies nothing", std::nullopt, "Editor", std::nullopt, true},
      {"a password field that copies its mask", "\u25CF\u25CF\u25CF\u25CF", "Editor", std::nullopt, true},
      {"a terminal", "all of the text", "xterm", std::nullopt, false},
  };
  auto receiver = spawn_uia_thread();
  const auto editor_in_front = fake().foreground();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    store_capsule_hooks_config({.trigger_keys = {"Ctrl+A"}});
    // A word the editor published before (once the listener watches).
    publish_once_watched("word", kEditorPid);
    // The program's name decides whether keys may be sent: as "xterm" it must receive none,
    // although the row offers text to copy.
    fake().set_foreground(platform::ForegroundProcess{kEditor, kEditorPid, c.exe});
    fake().set_copy_on_key(c.copied, {"ctrl+insert"});
    // The list of key strokes is not cleared between rows, so its growth is checked and not its
    // size.
    const size_t keys_before = fake().key_strokes().size();
    // Nothing is published during the run: the count already includes "word", so the trigger must
    // turn to a copy and not fall back to the old selection.
    run_with_clock(KeyboardTrigger{"Ctrl+A", {500, 300}, 0, kEditor, kEditorPid, primary_publication_count()});
    EXPECT_EQ(fake().key_strokes().size() > keys_before, c.keys_sent);
    auto sent = triggers();
    ASSERT_EQ(sent.size(), c.shown ? 1u : 0u);
    if (c.shown) EXPECT_EQ(sent[0]["text"], *c.shown);
    // A translation asks again: PRIMARY's word is not the selection.
    CaptureDouble capture;
    // A text that differs from the old word and from the program's copy, so the result shows that
    // this request captured for itself and took neither PRIMARY nor a kept snapshot.
    capture.text = "copied again";
    json request = {{"consumer", "translation"}, {"trigger", "keyboard"},
                    {"target", {{"hwnd", kEditor}, {"pid", kEditorPid}, {"process", "editor"}}}};
    auto parsed = selection_capture::read_selection_resolve_request(request);
    ASSERT_TRUE(parsed.ok());
    auto p = platform();
    const json result = selection_capture::to_json(selection_capture::resolve_selection(p, *parsed, capture.fn()));
    EXPECT_EQ(result.value("text", json()), "copied again") << result.dump();
  }
  fake().set_copy_on_key(std::nullopt);
  fake().set_foreground(editor_in_front);
  stop_uia_listener();
}

TEST_F(SelectionPipelineTest, ResolutionAnswersFromAFreshSnapshotOrCaptures) {
  auto p = platform();
  CaptureDouble capture;
  auto resolve = [&](json request) {
    auto parsed = selection_capture::read_selection_resolve_request(request);
    EXPECT_TRUE(parsed.ok()) << request.dump();
    return selection_capture::to_json(selection_capture::resolve_selection(p, *parsed, capture.fn()));
  };
  // Shortcut and capsule requests do not start an active capture, which the call count of 0
  // confirms; without a snapshot they answer that none is there.
  EXPECT_EQ(resolve({{"consumer", "shortcut"}}), (json{{"status", "unavailable"}, {"reason", "NO_SNAPSHOT"}}));
  EXPECT_EQ(resolve({{"consumer", "capsule"}}), (json{{"status", "unavailable"}, {"reason", "NO_SNAPSHOT"}}));
  EXPECT_EQ(capture.calls, 0);

  const uint64_t at = 1'700'000'100'000;
  selection_capture::store_selection_snapshot({SelectionTarget{kEditor, kEditorPid, "editor", std::nullopt}, "",
                                               std::string(" word "), "double-click", at, std::nullopt,
                                               selection_capture::SnapshotOrigin::UiaEvidence});
  // 1500 ms is the last age that counts as fresh for this request; one more millisecond gives
  // STALE_SNAPSHOT. The stored " word " comes back trimmed.
  auto fresh = resolve({{"consumer", "capsule"}, {"requestedAt", at + 1500}});
  EXPECT_EQ(fresh["status"], "resolved");
  EXPECT_EQ(fresh["text"], "word");
  EXPECT_EQ(fresh["source"], "snapshot");
  EXPECT_EQ(resolve({{"consumer", "capsule"}, {"requestedAt", at + 1501}})["reason"], "STALE_SNAPSHOT");
  // Process names are compared without regard to case or surrounding blanks, so " EDITOR " matches
  // "editor". A pid that differs is a mismatch, even with a fresh snapshot.
  EXPECT_EQ(resolve({{"consumer", "capsule"}, {"requestedAt", at}, {"target", {{"process", " EDITOR "}}}})["status"],
            "resolved");
  EXPECT_EQ(resolve({{"consumer", "shortcut"}, {"requestedAt", at}, {"target", {{"pid", kOtherPid}}}})["reason"],
            "TARGET_MISMATCH");

  // Translation with a keyboard trigger and a target ignores the snapshot and captures.
  capture.text = "  fresh  ";
  auto active = resolve({{"consumer", "translation"}, {"trigger", "Keyboard"}, {"requestedAt", at},
                         {"target", {{"hwnd", kEditor}, {"pid", kEditorPid}}}});
  EXPECT_EQ(active["source"], "active");
  EXPECT_EQ(active["text"], "fresh");
  EXPECT_EQ(capture.calls, 1);
  // The captured text replaces the snapshot, so the old word is gone for consumers that ask later.
  EXPECT_EQ(selection_capture::selection_snapshot()->origin, selection_capture::SnapshotOrigin::ActiveCapture);

  // No identity: skipped; an unreadable consumer is a command error.
  selection_capture::reset_selection_snapshot_for_tests();
  // A target whose handle and pid are both zero names no program, and is refused with its own
  // reason rather than treated as if no target had been given.
  EXPECT_EQ(resolve({{"consumer", "capsule"}, {"target", {{"hwnd", 0}, {"pid", 0}}}})["reason"], "TARGET_REQUIRED");
  auto error = host_->call("resolve_selection_capture", {{"request", {{"intent", "default"}}}});
  ASSERT_FALSE(error.ok());
  EXPECT_NE(error.error().get<std::string>().find("consumer"), std::string::npos);
}

// A selection made seconds before the shortcut is still the target's PRIMARY
// selection: a snapshot that cannot answer gives way to a quiet read of it,
// never to another program's PRIMARY, and before any active capture.
TEST_F(SelectionPipelineTest, ResolutionReadsTheTargetsPrimaryWhenTheSnapshotCannotAnswer) {
  auto p = platform();
  const uint64_t at = 1'700'000'200'000;
  const json editor = {{"hwnd", kEditor}, {"pid", kEditorPid}, {"process", "editor"}};
  const json other = {{"hwnd", kOther}, {"pid", kOtherPid}, {"process", "other"}};
  enum class Snapshot { None, Stale, Empty, OtherWindow };
  struct Case {
    const char* name;
    Snapshot snapshot;
    const char* consumer;
    json target;
    std::optional<uint32_t> primary_owner;
    // Compared key by key, so a row lists only the fields that matter to it and a resolved answer
    // may carry more.
    json expected;  // status and, when resolved, text; else reason
    int captures;
  };
  const std::vector<Case> cases = {
      {"stale snapshot, target owns PRIMARY", Snapshot::Stale, "shortcut", editor, kEditorPid,
       {{"status", "resolved"}, {"text", "still selected"}}, 0},
      {"stale snapshot, another program owns PRIMARY", Snapshot::Stale, "shortcut", editor, kOtherPid,
       {{"status", "unavailable"}, {"reason", "STALE_SNAPSHOT"}}, 0},
      {"no snapshot, target owns PRIMARY", Snapshot::None, "shortcut", editor, kEditorPid,
       {{"status", "resolved"}, {"text", "still selected"}}, 0},
      {"no snapshot, no target", Snapshot::None, "shortcut", nullptr, kEditorPid,
       {{"status", "unavailable"}, {"reason", "NO_SNAPSHOT"}}, 0},
      {"empty snapshot, target owns PRIMARY", Snapshot::Empty, "shortcut", editor, kEditorPid,
       {{"status", "resolved"}, {"text", "still selected"}}, 0},
      {"snapshot of another window, target owns PRIMARY", Snapshot::OtherWindow, "shortcut", editor, kEditorPid,
       {{"status", "resolved"}, {"text", "still selected"}}, 0},
      {"stale snapshot, nobody owns PRIMARY", Snapshot::Stale, "shortcut", editor, std::nullopt,
       {{"status", "unavailable"}, {"reason", "STALE_SNAPSHOT"}}, 0},
      {"capturing consumer reads PRIMARY before copying", Snapshot::Stale, "translation", editor, kEditorPid,
       {{"status", "resolved"}, {"text", "still selected"}}, 0},
      {"capturing consumer falls back to its capture", Snapshot::Stale, "translation", other, kEditorPid,
       {{"status", "resolved"}, {"text", "copied"}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    selection_capture::reset_selection_snapshot_for_tests();
    const SelectionTarget editor_target{kEditor, kEditorPid, "editor", std::nullopt};
    const SelectionTarget other_target{kOther, kOtherPid, "other", std::nullopt};
    switch (c.snapshot) {
      case Snapshot::None: break;
      case Snapshot::Stale:
        // Five seconds before the request, well past the 1500 ms for which a snapshot stays fresh.
        // The other two kinds are made at the request's own time, so they fail for their missing
        // text or their window and not for their age.
        selection_capture::store_selection_snapshot({editor_target, "", std::string("old"), "drag-select", at - 5000,
                                                     std::nullopt, selection_capture::SnapshotOrigin::UiaEvidence});
        break;
      case Snapshot::Empty:
        selection_capture::store_selection_snapshot({editor_target, "", std::nullopt, "click", at, std::nullopt,
                                                     selection_capture::SnapshotOrigin::PipelineCapture});
        break;
      case Snapshot::OtherWindow:
        selection_capture::store_selection_snapshot({other_target, "", std::string("elsewhere"), "drag-select", at,
                                                     std::nullopt, selection_capture::SnapshotOrigin::UiaEvidence});
        break;
    }
    if (c.primary_owner) {
      // The padding shows that a text read from PRIMARY is trimmed like one from a snapshot: the
      // rows expect "still selected".
      fake().set_primary_selection(std::string("  still selected \n"), *c.primary_owner);
    } else {
      fake().set_primary_selection(std::nullopt);
    }
    CaptureDouble capture;
    // Available in every row, also where no capture is allowed. A consumer that captured too early
    // would return "copied" and raise the count, so the two checks together tell the source of the
    // answer.
    capture.text = "copied";
    json request = {{"consumer", c.consumer}, {"trigger", "keyboard"}, {"requestedAt", at}};
    if (!c.target.is_null()) request["target"] = c.target;
    auto parsed = selection_capture::read_selection_resolve_request(request);
    ASSERT_TRUE(parsed.ok());
    const json result = selection_capture::to_json(selection_capture::resolve_selection(p, *parsed, capture.fn()));
    // A missing key reads as null instead of throwing, so a wrong answer fails with the whole
    // result printed.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(result.value(key, json()), value) << result.dump();
    EXPECT_EQ(capture.calls, c.captures);
    if (result["status"] == "resolved" && c.captures == 0) {
      // The fresh read becomes the snapshot the next consumer finds.
      auto snapshot = selection_capture::selection_snapshot();
      ASSERT_TRUE(snapshot);
      EXPECT_EQ(snapshot->text, "still selected");
      EXPECT_EQ(snapshot->target->pid, kEditorPid);
    }
  }
  fake().set_primary_selection(std::nullopt);
}

TEST_F(SelectionPipelineTest, ResolutionNeverAnswersWithAPasswordFieldsMask) {
  auto p = platform();
  const uint64_t at = 1'700'000'300'000;
  const std::string mask = "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF";
  const json editor = {{"hwnd", kEditor}, {"pid", kEditorPid}, {"process", "editor"}};
  const SelectionTarget editor_target{kEditor, kEditorPid, "editor", std::nullopt};
  // The mask can come in by two ways: as PRIMARY, where it must end the request before a capture,
  // or through the capture itself, where one call is expected and its text is thrown away. In the
  // rows where PRIMARY holds it, a capture text of "copied" would give away a resolver that went
  // on.
  struct Case {
    const char* name;
    const char* consumer;
    const char* intent;
    bool earlier_snapshot;              // a fresh snapshot of another window's earlier selection
    std::optional<uint32_t> mask_owner;  // who publishes the mask as PRIMARY
    std::optional<std::string> copied;   // what the active capture brings
    int captures;
  };
  const std::vector<Case> cases = {
      {"selection shortcut after Ctrl+A in the field", "shortcut", "default", false, kEditorPid, std::nullopt, 0},
      {"selection shortcut, an earlier selection elsewhere", "shortcut", "default", true, kEditorPid, std::nullopt, 0},
      {"translation reads the mask before any copy", "translation", "default", false, kEditorPid, "copied", 0},
      {"workflow's Read Selection reads the mask", "workflow", "read-selection", false, kEditorPid, "copied", 0},
      {"translation's copy brings the mask", "translation", "default", false, std::nullopt, mask, 1},
      {"workflow's Read Selection copy brings the mask", "workflow", "read-selection", false, std::nullopt, mask, 1},
      {"executable's copy brings the mask", "executable", "default", false, std::nullopt, "  " + mask + " ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    selection_capture::reset_selection_snapshot_for_tests();
    if (c.earlier_snapshot) {
      // Fresh, but from another window. Refusing the mask must not make the resolver fall back to
      // this older text.
      selection_capture::store_selection_snapshot({SelectionTarget{kOther, kOtherPid, "other", std::nullopt}, "",
                                                   std::string("elsewhere"), "drag-select", at, std::nullopt,
                                                   selection_capture::SnapshotOrigin::UiaEvidence});
    }
    if (c.mask_owner) {
      fake().set_primary_selection(mask, *c.mask_owner);
    } else {
      fake().set_primary_selection(std::nullopt);
    }
    CaptureDouble capture;
    capture.text = c.copied;
    json request = {{"consumer", c.consumer}, {"intent", c.intent}, {"trigger", "keyboard"}, {"requestedAt", at},
                    {"target", editor}};
    auto parsed = selection_capture::read_selection_resolve_request(request);
    ASSERT_TRUE(parsed.ok());
    const json result = selection_capture::to_json(selection_capture::resolve_selection(p, *parsed, capture.fn()));
    EXPECT_EQ(result.value("status", ""), "unavailable") << result.dump();
    EXPECT_FALSE(result.contains("text")) << result.dump();
    EXPECT_EQ(capture.calls, c.captures);
    // Nothing of the field is kept for the next consumer.
    auto snapshot = selection_capture::selection_snapshot();
    // A snapshot may remain as long as it has no text. The message reads snapshot->text only when
    // the check fails, and then the snapshot exists.
    EXPECT_FALSE(snapshot && snapshot->text) << snapshot->text.value_or("");
  }
  // Nor can any other path keep it: a stored mask empties the slot.
  selection_capture::store_selection_snapshot({editor_target, "", std::string("earlier"), "drag-select", at,
                                               std::nullopt, selection_capture::SnapshotOrigin::UiaEvidence});
  // Here the mask is made of other dots and has blanks around it. Storing it does more than skip
  // the write: it removes the "earlier" text, so a consumer cannot be given a selection that the
  // user has since left.
  selection_capture::store_selection_snapshot({editor_target, "", " \u2022\u2022\u2022 ", "keyboard", at,
                                               std::nullopt, selection_capture::SnapshotOrigin::ClipboardKey});
  EXPECT_FALSE(selection_capture::selection_snapshot());
  fake().set_primary_selection(std::nullopt);
}

TEST_F(SelectionPipelineTest, ResolutionAfterAPublicationTakesOnlyWhatWasPublishedSince) {
  auto p = platform();
  // The time a request names in publishedAfter. A publication at exactly this time counts, 40 ms
  // later counts, and 9 seconds before does not, even though the target still holds that text in
  // PRIMARY.
  const uint64_t after = 1'700'000'300'000;
  const json editor = {{"hwnd", kEditor}, {"pid", kEditorPid}, {"process", "editor"}};
  struct Case {
    const char* name;
    uint64_t published_at;  // 0: never
    std::optional<uint32_t> primary_owner;
    json expected;
  };
  const std::vector<Case> cases = {
      {"published since, by the target", after + 40, kEditorPid, {{"status", "resolved"}, {"text", "typed reply"}}},
      {"published at that very time", after, kEditorPid, {{"status", "resolved"}, {"text", "typed reply"}}},
      {"published before: an older selection the target still holds", after - 9000, kEditorPid,
       {{"status", "unavailable"}, {"reason", "NOT_PUBLISHED"}}},
      {"never published", 0, kEditorPid, {{"status", "unavailable"}, {"reason", "NOT_PUBLISHED"}}},
      {"published since, by another program", after + 40, kOtherPid,
       {{"status", "unavailable"}, {"reason", "NOT_PUBLISHED"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    selection_capture::reset_selection_snapshot_for_tests();
    // A fresh snapshot of an older selection must not answer either.
    const SelectionTarget editor_target{kEditor, kEditorPid, "editor", std::nullopt};
    // Made 10 ms after the limit and in the right window, so neither its age nor its target rules
    // it out. It holds a text that was not read from the publication asked for, and the rows must
    // not return it.
    selection_capture::store_selection_snapshot({editor_target, "", std::string("the other message"), "keyboard",
                                                 after + 10, std::nullopt,
                                                 selection_capture::SnapshotOrigin::UiaEvidence});
    // The time and the owner are set apart from each other, because both conditions must hold: the
    // last row has a recent publication, but by a program that is not the target.
    if (c.published_at) selection_capture::note_primary_published(c.published_at);
    if (c.primary_owner) fake().set_primary_selection(std::string(" typed reply "), *c.primary_owner);
    CaptureDouble capture;
    capture.text = "copied";
    json request = {{"consumer", "workflow"}, {"trigger", "keyboard"}, {"requestedAt", after + 60},
                    {"maxAgeMs", 0},          {"target", editor},       {"publishedAfter", after}};
    auto parsed = selection_capture::read_selection_resolve_request(request);
    ASSERT_TRUE(parsed.ok());
    const json result = selection_capture::to_json(selection_capture::resolve_selection(p, *parsed, capture.fn()));
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(result.value(key, json()), value) << result.dump();
    EXPECT_EQ(capture.calls, 0) << "an active capture would copy whatever is selected now";
  }
  fake().set_primary_selection(std::nullopt);
}

TEST_F(SelectionPipelineTest, LogLinesTellWhyATriggerWentOrNot) {
  testing::TempProfile profile;
  ASSERT_TRUE(log::build_service({profile.root() / "logs", "Velnor", false, std::make_shared<log::LevelCell>(4)}));
  auto p = platform();
  store_capsule_hooks_config({.enabled = false});
  // Dropped while the capsule is disabled. It leaves a log line but no event, so it is not among
  // the three counted at the end.
  process_event(p, drag_session("text", true));

  KeyboardTrigger ctrl_c{"Ctrl+C", {500, 300}, fake().input().clipboard_sequence(), kEditor, kEditorPid};
  store_capsule_hooks_config({.trigger_keys = {"Ctrl+C"}});
  // Runs one Ctrl+C in which the given pid copies the text at 60 ms. Afterwards it renews the
  // clipboard sequence and clears the duplicate memory, so the next call does not see this copy as
  // its own or drop its event as a repeat.
  auto copy_by = [&](uint32_t pid, const char* text) {
    bool copied = false;
    run_with_clock(ctrl_c, [&](int64_t elapsed) {
      if (!copied && elapsed >= 60) {
        fake().set_clipboard({{{"UTF8_STRING", text}}}, pid);
        copied = true;
      }
    });
    ctrl_c.clipboard_sequence = fake().input().clipboard_sequence();
    reset_duplicate_trigger_for_tests();
  };
  copy_by(kEditorPid, "\u200B\nhello\u0007 ");
  copy_by(kOtherPid, "not yours");

  auto timed = drag_session("timed", true);
  // Taken from the real steady clock, not the fake one, because the release-to-emit line measures
  // from this value. Sessions built by drag_session alone do not set it.
  timed.release_received_us = platform::steady_clock_us();
  store_capsule_hooks_config({});
  process_event(p, timed);

  // Lines must be on disk before the file is opened. The service is shut down once the text is in
  // memory, while the temporary profile that holds its folder still exists.
  log::flush();
  std::ifstream in(profile.root() / "logs" / "Velnor.log");
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  log::shutdown_service();
  for (const char* line : {"capsule disabled, skipping event", "capsule-trigger trigger=keyboard | capture=",
                           "[clipboard-direct] no source-owned clipboard update, drop keyboard trigger",
                           "capsule-trigger release-to-emit="}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(triggers().size(), 3u);  // the two copies (one with null text) and the timed drag
}

TEST_F(SelectionPipelineTest, SelectionMadeAtThePressWaitsForTheHookToSeeThePress) {
  auto p = platform();
  auto& manager = selection_session_manager();
  auto mouse = start_mouse_hook_threads();
  // Input sent before the fake mouse source is running could be lost, so the test waits until the
  // hook thread listens.
  ASSERT_TRUE(fake().input().wait_running(platform::FakeInputSource::Mouse, true));
  // The platform now says that the button is down while the hook has not seen a press. This
  // mismatch is what makes the handler hold a selection back.
  fake().set_primary_button(true);
  // The handler blocks while it waits for the hook, so it runs on a worker. The platform is copied
  // into the lambda, which has to be mutable to pass that copy on.
  auto offer = [&](const char* text) {
    return std::async(std::launch::async, [p, text]() mutable {
      handle_primary_selection(p, {std::string(text), kEditorPid, {400, 200}});
    });
  };
  auto settle = [&](std::future<void>& offered) {
    for (int steps = 0; offered.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++steps) {
      ASSERT_LT(steps, 20'000) << "the selection was never handled";
      fake().advance(5);
    }
  };

  // The program selected at the press; the hook handles that press only now.
  auto offered = offer("world");
  // 20 ms of real time pass but the fake clock stands still, so the handler must still be waiting.
  // If it had already finished, the selection would have been judged without the press it belongs
  // to.
  EXPECT_EQ(offered.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout) << "no time passed yet";
  const auto press_at = uint64_t(fake().monotonic_ms() + 1000);
  // The hook opens a session for this press on its own thread. The waiting handler then finds it
  // and records "world", 5 characters, as its evidence.
  fake().input().mouse(platform::MouseInput{platform::MouseInputKind::LeftDown, {400, 200}, press_at, 0, false});
  settle(offered);
  auto status = manager.status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->reason, "uia-text-recorded");
  EXPECT_EQ(status->text_len, 5u);

  // A press the hook never reports holds the selection 250 ms at most.
  fake().input().mouse(platform::MouseInput{platform::MouseInputKind::LeftUp, {400, 200}, press_at + 10, 0, false});
  // The hook has been told of the release, but the platform's button is still set as down, so the
  // mismatch is back and this time no press will resolve it. The wait has to end by itself, after
  // at least 250 ms and well before 1000 ms of fake time.
  const int64_t start = fake().monotonic_ms();
  auto unseen = offer("other");
  settle(unseen);
  EXPECT_GE(fake().monotonic_ms() - start, 250);
  EXPECT_LT(fake().monotonic_ms() - start, 1000);

  // SetUp does not reset the button, and a button left down would hold back selections in later
  // tests.
  fake().set_primary_button(false);
  stop_mouse_hook_thread();
}

}  // namespace
}  // namespace velnor::hooks
