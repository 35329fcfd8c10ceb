/*
 * Checks the commands that show, hide and activate windows against a fake window system, without a
 * display. Each test issues a command through the test host and then compares three things: the
 * fake's window state, the lifecycle record with its version, and the shared blur counter. The
 * fixture gives `main` the focus first, so a command that wrongly takes it is noticed. Several
 * tests inject a failure or remove a window to pin down which side effects happen before the
 * failing step.
 */
#include <gtest/gtest.h>

#include "commands/window/window_hooks.h"
#include "commands/window/window_lifecycle.h"
#include "commands/window/window_states.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using testing::TestHost;

class WindowVisibility : public ::testing::Test {
 protected:
  WindowVisibility() {
    // The hider stands in for hiding the highlight: it counts its calls and reports success, so
    // the tests can tell whether and how often a hide command reached it.
    set_ocr_highlight_hider(t.host().app(), [this] {
      ++highlight_hides;
      return ok_status();
    });
    // The user works in the main window; the others must not take its focus.
    EXPECT_TRUE(t.fake().show("main", true).ok());
  }
  // Returns a copy of the state at this moment, so call it again after each command. The label
  // must name an existing window, because the result is dereferenced unchecked.
  platform::WindowState state(const std::string& label) { return *t.fake().state(label); }
  uint64_t blur() { return t.host().app().state<BlurVersion>().value.load(); }

  TestHost t;
  int highlight_hides = 0;
};

// A missing or null `topmost` counts as true. False clears the flag, except on a `translation`
// window that was already topmost: there the flag means pinned and survives.
TEST_F(WindowVisibility, ShowWithoutActivationKeepsTheFocusAndChoosesTheBand) {
  struct Case {
    const char* name;
    json args;
    bool topmost_before;
    bool topmost_after;
  };
  const Case cases[] = {
      {"topmost absent stays topmost", {{"label", "capsule"}}, false, true},
      {"topmost null stays topmost", {{"label", "capsule"}, {"topmost", nullptr}}, false, true},
      {"topmost false drops to the normal band", {{"label", "capsule"}, {"topmost", false}}, false, false},
      {"an unexpected topmost is cleared", {{"label", "capsule"}, {"topmost", false}}, true, false},
      {"an unexpected topmost stays when wanted", {{"label", "capsule"}, {"topmost", true}}, true, true},
      {"a pinned panel stays topmost", {{"label", "translation"}, {"topmost", false}}, true, true},
      {"an unpinned panel drops", {{"label", "translation"}, {"topmost", false}}, false, false},
  };
  for (const auto& c : cases) {
    const std::string label = c.args["label"];
    // The cases share two windows, so each one starts by hiding its window and setting the band it
    // expects. Otherwise the result of the previous case would leak into the next.
    ASSERT_TRUE(t.fake().hide(label).ok());
    ASSERT_TRUE(t.fake().set_always_on_top(label, c.topmost_before).ok());
    auto r = t.call("show_window_no_activate", c.args);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r.value()["intent"], "show") << c.name;
    EXPECT_TRUE(state(label).visible) << c.name;
    EXPECT_FALSE(state(label).focused) << c.name;
    EXPECT_EQ(state(label).always_on_top, c.topmost_after) << c.name;
    EXPECT_TRUE(state("main").focused) << c.name;
  }
}

TEST_F(WindowVisibility, ShowOfThePanelRecordsAndMovesTheBlurCounter) {
  uint64_t before = blur();
  auto first = t.call("show_window_no_activate", {{"label", "translation"}});
  auto second = t.call("show_window_no_activate", {{"label", "translation"}, {"openIntent", "explicitOpen"}});
  ASSERT_TRUE(first.ok() && second.ok());
  // Each show adds one to the window's version, even when the window is already visible.
  EXPECT_EQ(second.value()["version"], first.value()["version"].get<uint64_t>() + 1);
  EXPECT_FALSE(first.value().contains("openIntent"));
  EXPECT_EQ(second.value()["openIntent"], "explicitOpen");
  // The test clock stands at 1700000000000 ms, and an explicit open settles for 1000 ms from then.
  EXPECT_EQ(second.value()["settlingUntilMs"], 1700000000000 + 1000);
  EXPECT_EQ(blur(), before + 2);
}

TEST_F(WindowVisibility, ShowStripsTheWindowManagerFrame) {
  // Guards the check below: if the window started without decorations, the test would pass without
  // the command doing anything.
  ASSERT_TRUE(state("capsule").decorations);
  ASSERT_TRUE(t.call("show_window_no_activate", {{"label", "capsule"}}).ok());
  EXPECT_FALSE(state("capsule").decorations);
}

TEST_F(WindowVisibility, FailuresAndWhatIsRecordedBeforeThem) {
  auto missing = t.call("show_window_no_activate", {{"label", "ocr"}});
  EXPECT_EQ(missing.error(), "Window 'ocr' not found");
  // An unknown label is refused before anything is recorded, so its version is still 0.
  EXPECT_EQ(read_window_lifecycle(t.host().app(), "ocr").version, 0u);

  t.fake().inject_failure("native_handle", "no native window");
  auto no_handle = t.call("show_window_no_activate", {{"label", "capsule"}});
  EXPECT_EQ(no_handle.error(), "no native window");
  // The show is recorded before the native handle is fetched. When that fetch fails, the version
  // is already 1 although the window never became visible.
  EXPECT_EQ(read_window_lifecycle(t.host().app(), "capsule").version, 1u);
  EXPECT_FALSE(state("capsule").visible);
}

TEST_F(WindowVisibility, HideRecordsEveryTimeAndTakesTheHighlightAlong) {
  ASSERT_TRUE(t.fake().show("translation", false).ok());
  uint64_t before = blur();
  EXPECT_EQ(t.call("hide_window", {{"label", "translation"}}).value(), json(nullptr));
  // The second hide finds the window already hidden and still counts in full: version 2, two blur
  // steps and two highlight hides.
  EXPECT_EQ(t.call("hide_window", {{"label", "translation"}}).value(), json(nullptr));
  EXPECT_FALSE(state("translation").visible);
  EXPECT_EQ(read_window_lifecycle(t.host().app(), "translation").version, 2u);
  EXPECT_EQ(blur(), before + 2);
  EXPECT_EQ(highlight_hides, 2);

  // Hiding `main` succeeds without touching the highlight, so the count stays at 2.
  EXPECT_TRUE(t.call("hide_window", {{"label", "main"}}).ok());
  EXPECT_EQ(highlight_hides, 2);
}

TEST_F(WindowVisibility, HideOfAMissingCapsuleFailsAfterHidingTheHighlight) {
  ASSERT_TRUE(t.fake().destroy("capsule").ok());
  EXPECT_EQ(t.call("hide_window", {{"label", "capsule"}}).error(), "Window 'capsule' not found");
  // For the capsule the highlight is hidden before the window is looked up, so the count is 1 even
  // though the command fails.
  EXPECT_EQ(highlight_hides, 1);
}

TEST_F(WindowVisibility, ActivateTakesTheFocusWithoutRecording) {
  // Shown directly through the fake and not by a command, so the version is still 0 and any record
  // found below would come from the activation.
  ASSERT_TRUE(t.fake().show("translation", false).ok());
  uint64_t before = blur();
  EXPECT_EQ(t.call("activate_window", {{"label", "translation"}}).value(), json(nullptr));
  EXPECT_TRUE(state("translation").focused);
  EXPECT_FALSE(state("main").focused);
  EXPECT_EQ(read_window_lifecycle(t.host().app(), "translation").version, 0u);
  EXPECT_EQ(blur(), before);  // only the panel's own focus handling moves it
  EXPECT_EQ(t.call("activate_window", {{"label", "nope"}}).error(), "Window 'nope' not found");
}

TEST_F(WindowVisibility, NoActivateMakesClicksLeaveTheFocusAlone) {
  // The second pass shows that repeating the command succeeds again and leaves the window
  // unfocusable.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t.call("set_window_no_activate", {{"label", "capsule"}}).value(), json(nullptr));
    EXPECT_FALSE(state("capsule").focusable);
  }
  EXPECT_EQ(t.call("set_window_no_activate", {{"label", "toast"}}).error(), "Window 'toast' not found");
  // An explicit activation still gives it the focus, and clicks stay inactive.
  ASSERT_TRUE(t.fake().show("capsule", false).ok());
  // Being unfocusable governs clicks, not commands: activation gives the capsule the focus and
  // must not turn `focusable` back on.
  ASSERT_TRUE(t.call("activate_window", {{"label", "capsule"}}).ok());
  EXPECT_TRUE(state("capsule").focused);
  EXPECT_FALSE(state("capsule").focusable);
}

}  // namespace
}  // namespace velnor::window
