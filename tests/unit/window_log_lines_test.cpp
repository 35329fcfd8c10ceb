// The log lines of the window code that diagnostics rely on: their text,
// level and target.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/window/translation_blur.h"
#include "commands/window/window_compat.h"
#include "commands/window/window_hooks.h"
#include "commands/window/window_lifecycle.h"
#include "commands/window/window_procedure.h"
#include "logging/logging.h"
#include "test_env.h"

namespace velnor::window {
namespace {

namespace fs = std::filesystem;

// Runs window code against a real log service that writes into a temporary profile, then searches
// the log file for the expected lines.
class WindowLogLines : public ::testing::Test {
 protected:
  // The service is built before the host and shut down after it, so the host has somewhere to log
  // for its whole life. The null osVersion leaves the Windows build unknown, which the frame
  // compatibility test depends on.
  void SetUp() override {
    ASSERT_TRUE(log::build_service({profile_.root() / "logs", "Velnor", false, cell_}));
    host_ = std::make_unique<testing::TestHost>(json{{"osVersion", nullptr}});
  }
  void TearDown() override {
    host_.reset();
    log::shutdown_service();
    // The maximum level is set for the whole process, so it is opened up again for whichever test
    // runs next.
    log::set_max_level(log::LevelFilter::Trace);
  }
  std::string log_text() {
    // Without the flush, lines still held by the service would be missing from the file.
    log::flush();
    std::ifstream in(profile_.root() / "logs" / "Velnor.log", std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  // True when one line holds the level, the target's last part and the message.
  bool logged(const std::string& level, const std::string& target, const std::string& message) {
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);) {
      // Level and target need a space on both sides, so "window" does not match inside
      // "windows_compat". The message must end the line. The size test comes before the
      // subtraction, which would wrap around on a line shorter than the message.
      if (line.find(" " + level + " ") != std::string::npos && line.find(" " + target + " ") != std::string::npos &&
          line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0) {
        return true;
      }
    }
    return false;
  }
  testing::TestHost& t() { return *host_; }
  app::AppHandle& app() { return host_->host().app(); }

  testing::TempProfile profile_;
  // Most of the expected lines are DEBUG, so a stricter level would drop them.
  std::shared_ptr<log::LevelCell> cell_ = std::make_shared<log::LevelCell>(4);  // debug
  std::unique_ptr<testing::TestHost> host_;
};

TEST_F(WindowLogLines, BlurHandling) {
  install_translation_blur_handler(app());
  ASSERT_TRUE(t().call("show_translation_near_cursor", {{"x", 10}, {"y", 20}, {"openIntent", "explicitOpen"}}).ok());
  // No time has passed since the explicit open, so this blur falls inside the settling period and
  // is ignored.
  t().fake().focus_elsewhere();
  EXPECT_TRUE(logged("DEBUG", "velnor_lib", "[tw] Focused(true) pinned=false"));
  EXPECT_TRUE(logged("DEBUG", "velnor_lib", "[tw] blur ignored reason=opening-settle"));
  EXPECT_TRUE(logged("DEBUG", "window",
                     "[show-near-cursor] cursor=(10,20) target=Some((26, 36)) offset=(0,0)"));
  // Ends the 1000 ms settling period, so the next blur counts.
  t().fake().advance(1000);
  ASSERT_TRUE(t().fake().focus("translation").ok());
  t().fake().focus_elsewhere();
  // The hide is not done in the blur itself: the clock has to move on by 150 ms and the UI jobs
  // have to run before the hiding line appears.
  t().fake().advance(150);
  t().ui().run_pending();
  EXPECT_TRUE(logged("DEBUG", "velnor_lib", "[tw] \u2192 HIDING"));

  app().state<TranslationPinned>().pinned = true;
  t().fake().focus_elsewhere();
  // The earlier part hid the window, so it is shown again to give the last blur a window to act
  // on.
  ASSERT_TRUE(t().fake().show("translation", true).ok());
  t().fake().focus_elsewhere();
  EXPECT_TRUE(logged("DEBUG", "velnor_lib", "[tw] Focused(false) pinned=true"));
}

TEST_F(WindowLogLines, ProcedureInstallAndClose) {
  set_wndproc_app_handle(app());
  set_main_window_state_saver(app(), [] { return Outcome<>(fail(std::string("disk full"))); });
  install_core_window_procedures(app());
  // The core install has already covered translation, so this second call only logs that it skips.
  install_window_subclass(app(), "translation", std::nullopt, true);
  EXPECT_TRUE(logged("DEBUG", "velnor_lib", "[install_close_to_hide:main] installed (min_size=Some((800, 500)), raw_win32_hide=false)"));
  EXPECT_TRUE(logged("DEBUG", "velnor_lib", "[install_close_to_hide:capsule] installed (min_size=None, raw_win32_hide=true)"));
  EXPECT_TRUE(logged("WARN", "velnor_lib", "[install_close_to_hide:translation] already installed, skipping"));
  platform::WindowEvent close;
  close.label = "main";
  close.kind = platform::WindowEventKind::CloseRequested;
  // The state saver set above fails, and its error text ends up in the warning.
  t().fake().fire_window_event(close);
  EXPECT_TRUE(logged("WARN", "velnor_lib", "[window-state] save before close-to-hide failed: disk full"));
  close.label = "capsule";
  t().fake().fire_window_event(close);
  EXPECT_TRUE(logged("DEBUG", "velnor_lib", "[wndproc:capsule] WM_CLOSE intercepted \u2192 raw SW_HIDE"));

  // The failure is tied to native_handle, so creating the window still succeeds and only the
  // install reports it.
  t().fake().inject_failure("native_handle", "no window yet");
  ASSERT_TRUE(t().fake().create("ocr", platform::WindowSpec{}).ok());
  install_window_subclass(app(), "ocr", std::nullopt, true);
  EXPECT_TRUE(logged("ERROR", "velnor_lib", "[install_close_to_hide:ocr] hwnd() failed: no window yet"));
}

TEST_F(WindowLogLines, FrameCompatibilityAndShowWarnings) {
  apply_window_corner_style(app(), "translation");
  // An unknown build skips the Win11 attributes but not the style stripping, which logs its own
  // line.
  EXPECT_TRUE(logged("WARN", "windows_compat",
                     "[windows-compat] translation Windows build unavailable; skipping Win11 DWM attrs"));
  EXPECT_TRUE(logged("DEBUG", "windows_compat",
                     "[windows-compat] translation stripped chrome style 0x000B0000 -> 0x00000000"));

  // Set behind the command's back, so the show with topmost false finds a flag it did not expect.
  ASSERT_TRUE(t().fake().set_always_on_top("capsule", true).ok());
  ASSERT_TRUE(t().call("show_window_no_activate", {{"label", "capsule"}, {"topmost", false}}).ok());
  EXPECT_TRUE(logged("WARN", "window",
                     "[window] 'capsule' has unexpected WS_EX_TOPMOST before show, will force-clear"));

  set_ocr_highlight_hider(app(), [] { return Outcome<>(fail(std::string("highlight window gone"))); });
  // A failing highlight hider costs a warning only; the command itself still succeeds.
  ASSERT_TRUE(t().call("hide_window", {{"label", "capsule"}}).ok());
  EXPECT_TRUE(logged("WARN", "ocr_cursor",
                     "[ocr-cursor] hide native OCR highlight failed: highlight window gone"));
}

}  // namespace
}  // namespace velnor::window
