/*
 * Checks what happens to close and scale events once the window procedures are installed. The
 * fixture shows three windows on a fake platform, fires events at them and reads back visibility,
 * lifecycle versions and the counts kept by two hooks. Closing should hide a window and record
 * that, with extra work that depends on the label. Full handling needs the app handle to be set as
 * well as the procedures installed, and one test leaves the handle out.
 */
#include <gtest/gtest.h>

#include "commands/window/window_hooks.h"
#include "commands/window/window_lifecycle.h"
#include "commands/window/window_procedure.h"
#include "commands/window/window_states.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using platform::WindowEventKind;

class WindowProcedure : public ::testing::Test {
 protected:
  explicit WindowProcedure(json scenario = json::object()) : t(std::move(scenario)) {
    auto& app = t.host().app();
    set_ocr_highlight_hider(app, [this] {
      ++highlight_hides;
      return ok_status();
    });
    set_main_window_state_saver(app, [this]() -> Outcome<> {
      // Counted before the failure is returned, so a failed attempt shows up as well.
      ++geometry_saves;
      if (fail_save) return fail(std::string("disk full"));
      return ok_status();
    });
    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    for (const char* label : {"main", "translation", "capsule"}) EXPECT_TRUE(t.fake().show(label, false).ok());
  }
  void fire(const std::string& label, WindowEventKind kind, double scale = 1.0) {
    platform::WindowEvent e;
    e.label = label;
    e.kind = kind;
    e.scale = scale;
    t.fake().fire_window_event(e);
  }
  bool visible(const std::string& label) { return t.fake().state(label)->visible; }
  uint64_t version(const std::string& label) { return read_window_lifecycle(t.host().app(), label).version; }
  void install_all() {
    set_wndproc_app_handle(t.host().app());
    install_core_window_procedures(t.host().app());
  }

  testing::TestHost t;
  int highlight_hides = 0;
  int geometry_saves = 0;
  bool fail_save = false;
};

TEST_F(WindowProcedure, CloseHidesInsteadOfDestroying) {
  install_all();
  uint64_t blur = t.host().app().state<BlurVersion>().value;
  fire("translation", WindowEventKind::CloseRequested);
  EXPECT_FALSE(visible("translation"));
  EXPECT_EQ(version("translation"), 1u);
  EXPECT_EQ(t.host().app().state<BlurVersion>().value, blur + 1);  // a waiting blur-hide is void
  EXPECT_EQ(highlight_hides, 1);

  fire("capsule", WindowEventKind::CloseRequested);
  EXPECT_FALSE(visible("capsule"));
  EXPECT_EQ(highlight_hides, 2);

  // Closing main saves its geometry and leaves the highlight alone, so that count stays at 2.
  fire("main", WindowEventKind::CloseRequested);
  EXPECT_FALSE(visible("main"));
  EXPECT_TRUE(t.fake().exists("main"));
  EXPECT_EQ(version("main"), 1u);
  EXPECT_EQ(geometry_saves, 1);
  EXPECT_EQ(highlight_hides, 2);
}

TEST_F(WindowProcedure, AFailedGeometrySaveStillHidesMain) {
  install_all();
  fail_save = true;
  // Saving is best effort: an error there must not keep the window open.
  fire("main", WindowEventKind::CloseRequested);
  EXPECT_EQ(geometry_saves, 1);
  EXPECT_FALSE(visible("main"));
}

TEST_F(WindowProcedure, BeforeTheAppHandleIsSetOnlyRawHidesWork) {
  // Without the app handle, main's close changes nothing: no save, no record, no hide. Translation
  // is still hidden, because its raw hide needs no app, but no version is written.
  install_core_window_procedures(t.host().app());
  fire("main", WindowEventKind::CloseRequested);
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(geometry_saves, 0);
  EXPECT_EQ(version("main"), 0u);
  fire("translation", WindowEventKind::CloseRequested);
  EXPECT_FALSE(visible("translation"));
  EXPECT_EQ(version("translation"), 0u);
}

TEST_F(WindowProcedure, InstallingTwiceKeepsOneProcedure) {
  install_all();
  // The different minimum size and hide mode make a second install visible if it took effect; the
  // size stays at 300 by 400.
  install_window_subclass(t.host().app(), "translation", std::pair(1u, 1u), false);
  fire("translation", WindowEventKind::CloseRequested);
  EXPECT_EQ(version("translation"), 1u);  // handled once
  EXPECT_EQ(t.fake().min_size("translation"), std::pair(300, 400));
}

TEST_F(WindowProcedure, WindowsWithoutTheProcedureAreLeftToOthers) {
  // Exists before the install, so it is passed over for its label and not for being absent.
  ASSERT_TRUE(t.fake().create("ocr", platform::WindowSpec{}).ok());
  install_all();
  fire("ocr", WindowEventKind::CloseRequested);
  EXPECT_TRUE(visible("ocr"));
  EXPECT_EQ(version("ocr"), 0u);
}

TEST_F(WindowProcedure, AWindowWithoutANativeHandleGetsNoProcedure) {
  set_wndproc_app_handle(t.host().app());
  t.fake().inject_failure("native_handle", "not realised");
  install_window_subclass(t.host().app(), "capsule", std::nullopt, true);
  // With no procedure installed, nothing turns the close into a hide.
  fire("capsule", WindowEventKind::CloseRequested);
  EXPECT_TRUE(visible("capsule"));
}

TEST_F(WindowProcedure, ClicksIntoTheLightWindowDoNotActivateIt) {
  install_all();
  EXPECT_FALSE(t.fake().state("capsule")->focusable);
  EXPECT_TRUE(t.fake().state("translation")->focusable);
  EXPECT_TRUE(t.fake().state("main")->focusable);
}

class WindowProcedureAt120Dpi : public WindowProcedure {
 protected:
  // A scale of 1.25 on the usual base of 96 dpi is 120 dpi.
  WindowProcedureAt120Dpi()
      : WindowProcedure(json::parse(R"({"monitors":[{"x":0,"y":0,"width":2400,"height":1350,"scale":1.25}]})")) {}
};

TEST_F(WindowProcedureAt120Dpi, MinimumSizesFollowTheScale) {
  install_all();
  // 800 by 500 times 1.25 gives 1000 by 625. The capsule has no minimum at all.
  EXPECT_EQ(t.fake().min_size("main"), std::pair(1000, 625));
  EXPECT_EQ(t.fake().min_size("translation"), std::pair(375, 500));
  EXPECT_FALSE(t.fake().min_size("capsule"));
  fire("main", WindowEventKind::ScaleChanged, 1.5);
  fire("translation", WindowEventKind::ScaleChanged, 1.5);
  // Worked out from the unscaled 800 by 500, not from the last result, which would have given 1500
  // by 937.
  EXPECT_EQ(t.fake().min_size("main"), std::pair(1200, 750));
  EXPECT_EQ(t.fake().min_size("translation"), std::pair(450, 600));
}

TEST(WindowMinimumSize, TruncatesTowardZeroAndSaturates) {
  EXPECT_EQ(scaled_min_size({800, 500}, 1.0), std::pair(800, 500));
  // 301 times 1.75 is 526.75 and 401 times 1.75 is 701.75; both lose their fraction.
  EXPECT_EQ(scaled_min_size({301, 401}, 1.75), std::pair(526, 701));
  // 8000000000 does not fit a 32-bit int, so the width stops at its largest value.
  EXPECT_EQ(scaled_min_size({4000000000u, 1}, 2.0), std::pair(2147483647, 2));
}

}  // namespace
}  // namespace velnor::window
