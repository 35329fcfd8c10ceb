// The OCR window's lifecycle on the double: lazy creation, blur auto-hide, idle destroy.
#include <gtest/gtest.h>

#include "commands/ocr/ocr_states.h"
#include "commands/ocr/ocr_window.h"
#include "commands/screenshot/screenshot_states.h"
#include "logging/logging.h"

#include <fstream>
#include "test_env.h"

namespace velnor::ocr {
namespace {

// Drives the OCR window's commands on a test host with a fake desktop, from hidden creation
// through show and blur to the delayed hide and the later destruction. Delays are stepped with
// wait, so they can be checked to the millisecond without sleeping. The tests set the pin and
// auto-hide flags directly in the app state that the window code reads, and count log lines to
// tell a creation from a reuse.
class OcrWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log::build_service({profile_.root() / "logs", "Velnor", false, cell_})); }
  // The maximum level outlives the fixture, so it is put back for the tests that follow.
  void TearDown() override {
    log::shutdown_service();
    log::set_max_level(log::LevelFilter::Trace);
  }
  // Flushes first so that lines still queued are counted. A line counts once however often it
  // holds the needle.
  size_t logged(const std::string& needle) {
    log::flush();
    std::ifstream in(profile_.root() / "logs" / "Velnor.log", std::ios::binary);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
    return n;
  }
  app::AppHandle& app() { return t.host().app(); }
  // The clock moves first, then the UI queue is drained, so work that has just come due is
  // finished before the next check.
  void wait(int64_t ms) {
    t.fake().advance(ms);
    t.ui().run_pending();
  }
  bool exists() { return t.fake().exists("ocr"); }
  bool visible() { return t.fake().state("ocr")->visible; }
  // Ensure has to come before show, which does nothing without a window. The auto-hide flag is set
  // before focus leaves, and run_pending then lets the blur be handled.
  void show_and_blur(bool auto_hide = true) {
    ASSERT_TRUE(t.call("ensure_ocr_window").ok());
    app().state<OcrAutoHide>().enabled = auto_hide;
    ASSERT_TRUE(t.call("show_ocr_window").ok());
    ASSERT_TRUE(visible());
    t.fake().focus_elsewhere();
    t.ui().run_pending();
  }

  testing::TempProfile profile_;
  std::shared_ptr<log::LevelCell> cell_ = std::make_shared<log::LevelCell>(4);  // debug
  testing::TestHost t;
};

TEST_F(OcrWindow, ShowBeforeEnsureDoesNothingAndEnsureCreatesOneHiddenWindow) {
  EXPECT_EQ(t.call("show_ocr_window").value(), json(nullptr));
  EXPECT_FALSE(exists());
  EXPECT_EQ(t.call("ensure_ocr_window").value(), json(nullptr));
  ASSERT_TRUE(exists());
  EXPECT_FALSE(visible());
  EXPECT_EQ(logged("[ocr] creating ocr window (lazy)"), 1u);
  EXPECT_EQ(logged("[ocr-memory] phase=ensure_ocr_window.after_create root_pid="), 1u);
  EXPECT_EQ(t.call("ensure_ocr_window").value(), json(nullptr));
  EXPECT_EQ(logged("[ocr-memory] phase=ensure_ocr_window.reused root_pid="), 1u);
  EXPECT_EQ(logged("[ocr] creating ocr window (lazy)"), 1u);
}

TEST_F(OcrWindow, UnpinnedWithAutoHideHides150MsAfterBlurAndIsDestroyedAfter180s) {
  show_and_blur();
  wait(149);
  EXPECT_TRUE(visible());
  wait(1);
  EXPECT_FALSE(visible());
  // The 180 seconds count from the hide, not from the blur: 179,999 ms after hiding the window
  // still exists, and one more millisecond destroys it.
  wait(180'000 - 1);
  EXPECT_TRUE(exists());
  wait(1);
  EXPECT_FALSE(exists());
}

TEST_F(OcrWindow, FocusBackWithinTheWaitOrPinOrNoAutoHideKeepsItShown) {
  show_and_blur();
  wait(100);
  ASSERT_TRUE(t.fake().focus("ocr").ok());
  t.ui().run_pending();
  // 200 ms have now passed since the blur, well over the 150 ms wait, so it was the returning
  // focus that stopped the hide.
  wait(100);
  EXPECT_TRUE(visible());

  app().state<OcrPinned>().pinned = true;
  t.fake().focus_elsewhere();
  t.ui().run_pending();
  wait(200);
  EXPECT_TRUE(visible());
  app().state<OcrPinned>().pinned = false;

  // The window is still shown but lost focus in the step before, so it needs focus again for a new
  // blur to happen.
  ASSERT_TRUE(t.fake().focus("ocr").ok());
  app().state<OcrAutoHide>().enabled = false;
  t.fake().focus_elsewhere();
  t.ui().run_pending();
  wait(200);
  EXPECT_TRUE(visible());
}

TEST_F(OcrWindow, APendingScreenshotSessionOrAnEnsureKeepsTheHiddenWindow) {
  show_and_blur();
  wait(150);
  ASSERT_FALSE(visible());
  {
    // The inner scope releases the mutex before wait runs the timer's work on this thread.
    auto& pending = app().state<screenshot::PendingScreenshotState>();
    std::lock_guard lock(pending.mutex);
    pending.session.emplace();
  }
  wait(180'000);
  EXPECT_TRUE(exists());
  {
    auto& pending = app().state<screenshot::PendingScreenshotState>();
    std::lock_guard lock(pending.mutex);
    pending.session.reset();
  }
  // The earlier timer ran out while the session was pending and left the window alone. No new blur
  // follows, so a fresh timer is started by hand.
  schedule_ocr_idle_destroy(app());
  wait(1000);
  ASSERT_TRUE(t.call("ensure_ocr_window").ok());  // voids the timer
  wait(180'000);
  EXPECT_TRUE(exists());
}

TEST_F(OcrWindow, OnlyTheLatestOfTwoBlursActs) {
  show_and_blur();
  uint64_t first = app().state<OcrBlurVersion>().value.load();
  wait(100);
  ASSERT_TRUE(t.fake().focus("ocr").ok());
  t.fake().focus_elsewhere();
  t.ui().run_pending();
  EXPECT_GT(app().state<OcrBlurVersion>().value.load(), first);
  // This is 160 ms after the first blur but only 60 ms after the second; the next 90 ms complete
  // the second one's 150.
  wait(60);  // the first blur's time is up, but it was voided
  EXPECT_TRUE(visible());
  wait(90);
  EXPECT_FALSE(visible());
}

}  // namespace
}  // namespace velnor::ocr
