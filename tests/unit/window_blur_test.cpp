/*
 * Checks, on a fake platform whose clock is moved by hand, when a lost focus hides the translation
 * panel. A blur raises a shared version counter and leaves a hide due 150 ms later, which is void
 * once the counter has moved on. The tests change something during that wait and then compare the
 * panel's visibility, the counter and the lifecycle record.
 */
#include <gtest/gtest.h>

#include "commands/window/translation_blur.h"
#include "commands/window/window_hooks.h"
#include "commands/window/window_lifecycle.h"
#include "commands/window/window_states.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using platform::WindowEventKind;

// The panel is shown and focused, then loses the focus to another program.
class TranslationBlur : public ::testing::Test {
 protected:
  TranslationBlur() {
    auto& app = t.host().app();
    install_translation_blur_handler(app);
    set_ocr_highlight_hider(app, [this] {
      ++highlight_hides;
      return ok_status();
    });
    // Shown through the fake and not by a command, so no lifecycle record is written and the
    // record's version is still 0.
    EXPECT_TRUE(t.fake().show("translation", true).ok());
  }
  uint64_t blur() { return t.host().app().state<BlurVersion>().value.load(); }
  // Moves the clock first and drains the UI queue second, so a hide that falls due has run before
  // the caller looks.
  void wait(int64_t ms) {
    t.fake().advance(ms);
    t.ui().run_pending();
  }
  void focus_panel() { ASSERT_TRUE(t.fake().focus("translation").ok()); }
  void fire(WindowEventKind kind) {
    platform::WindowEvent e;
    e.label = "translation";
    e.kind = kind;
    t.fake().fire_window_event(e);
  }
  bool visible() { return t.fake().state("translation")->visible; }
  WindowLifecycleRecord record() { return read_window_lifecycle(t.host().app(), "translation"); }

  testing::TestHost t;
  int highlight_hides = 0;
};

TEST_F(TranslationBlur, HidesTheUnpinnedPanel150MsAfterItLostTheFocus) {
  uint64_t before = blur();
  t.fake().focus_elsewhere();
  wait(149);
  EXPECT_TRUE(visible());
  wait(1);
  EXPECT_FALSE(visible());
  EXPECT_EQ(record().intent, WindowLifecycleIntent::Hide);
  EXPECT_EQ(record().version, 1u);
  EXPECT_EQ(blur(), before + 2);  // the blur and the hide's record
  EXPECT_EQ(highlight_hides, 1);
}

TEST_F(TranslationBlur, FocusBackWithinTheWaitKeepsThePanel) {
  uint64_t before = blur();
  t.fake().focus_elsewhere();
  wait(100);
  focus_panel();
  wait(200);
  EXPECT_TRUE(visible());
  // One step for the blur and one for the focus coming back; a hide would have added a third.
  EXPECT_EQ(blur(), before + 2);
}

TEST_F(TranslationBlur, OnlyTheLastOfTwoBlursCanHide) {
  t.fake().focus_elsewhere();
  wait(50);
  // This blur comes at 50 ms, so its hide is due at 200 ms; the checks fall at 150, 199 and 200
  // ms.
  fire(WindowEventKind::Blurred);
  wait(100);  // the first task's time: its version is stale
  EXPECT_TRUE(visible());
  wait(49);
  EXPECT_TRUE(visible());
  wait(1);
  EXPECT_FALSE(visible());
}

TEST_F(TranslationBlur, APinnedPanelIgnoresTheBlur) {
  t.host().app().state<TranslationPinned>().pinned = true;
  uint64_t before = blur();
  t.fake().focus_elsewhere();
  wait(1000);
  EXPECT_TRUE(visible());
  EXPECT_EQ(blur(), before);
}

TEST_F(TranslationBlur, ABlurWhileSettlingAfterAnExplicitOpenIsIgnored) {
  ASSERT_TRUE(t.call("show_translation_near_cursor", {{"x", 10}, {"y", 10}, {"openIntent", "explicitOpen"}}).ok());
  wait(300);
  uint64_t before = blur();
  t.fake().focus_elsewhere();
  // The blur is still counted while the panel settles; only the hide is left out.
  EXPECT_EQ(blur(), before + 1);
  wait(1000);
  EXPECT_TRUE(visible());
  EXPECT_EQ(record().intent, WindowLifecycleIntent::Show);
}

TEST_F(TranslationBlur, ABlurAfterTheSettlingPeriodIsOrdinary) {
  ASSERT_TRUE(t.call("show_translation_near_cursor", {{"x", 10}, {"y", 10}, {"openIntent", "explicitOpen"}}).ok());
  wait(1000);
  t.fake().focus_elsewhere();
  wait(150);
  EXPECT_FALSE(visible());
}

TEST_F(TranslationBlur, CountersMovedDuringTheWaitVoidTheHide) {
  struct Case {
    const char* name;
    std::function<void()> during_wait;
  };
  const Case cases[] = {
      {"topmost", [&] { ASSERT_TRUE(t.call("set_window_topmost", {{"label", "translation"}, {"topmost", true}}).ok()); }},
      {"a show record", [&] { ASSERT_TRUE(t.call("show_window_no_activate", {{"label", "translation"}}).ok()); }},
  };
  for (const auto& c : cases) {
    // The panel needs the focus again before each case, or there would be none to lose. The change
    // comes at 100 ms and the check at 200 ms, past the 150 ms at which the hide is due.
    focus_panel();
    t.fake().focus_elsewhere();
    wait(100);
    c.during_wait();
    wait(100);
    EXPECT_TRUE(visible()) << c.name;
  }
}

TEST_F(TranslationBlur, AFocusedPanelIsNotHiddenEvenWithAMatchingVersion) {
  auto& app = t.host().app();
  // Runs the task directly with the current version, so the version check passes and only the
  // panel's focus can stop the hide.
  blur_hide_task(app, blur());
  EXPECT_TRUE(visible());
  EXPECT_EQ(record().version, 0u);
}

TEST_F(TranslationBlur, WithoutANativeWindowTheRecordSaysHideButThePanelStays) {
  t.fake().focus_elsewhere();
  t.fake().inject_failure("native_handle", "gone");
  wait(150);
  // The intent is recorded although the native handle cannot be had, so record and screen differ
  // from here on.
  EXPECT_TRUE(visible());
  auto r = t.call("get_window_lifecycle_state", {{"label", "translation"}});
  EXPECT_EQ(r.value()["intent"], "hide");
}

TEST_F(TranslationBlur, OtherWindowsAndOtherEventsAreIgnored) {
  uint64_t before = blur();
  platform::WindowEvent e;
  e.label = "main";
  e.kind = WindowEventKind::Blurred;
  t.fake().fire_window_event(e);
  fire(WindowEventKind::Moved);
  fire(WindowEventKind::Resized);
  wait(500);
  EXPECT_EQ(blur(), before);
  EXPECT_TRUE(visible());
}

}  // namespace
}  // namespace velnor::window
