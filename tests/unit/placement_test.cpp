/*
 * Checks where a panel lands near the cursor, first as plain arithmetic and then through the
 * command that moves and shows it. Rounding comes first, then the clamping into a monitor's work
 * area, then the choice of the monitor. The fixture tests run show_translation_near_cursor against
 * a platform double and read back the panel's frame, its visibility and its lifecycle record.
 * Several of them expect numbers worked out in the clamping table, so a changed placement rule
 * shows up in both places.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/window/panel_placement.h"
#include "commands/window/window_lifecycle.h"
#include "support/rounding.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using platform::Monitor;
using platform::Point;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Out-of-range doubles must be caught before the cast, as C++ leaves such a conversion to int32_t
// undefined. So 1e20 becomes the largest value and NaN becomes 0. Halves round away from zero:
// -2.5 gives -3, while truncation gives -2.
TEST(PanelPlacement, RoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    double in;
    int32_t rounded, truncated;
  };
  const Case cases[] = {{2.5, 3, 2},   {-2.5, -3, -2},        {15.75, 16, 15},       {-0.3, 0, 0},
                        {1e20, kMax, kMax}, {-1e20, kMin, kMin}, {std::nan(""), 0, 0}, {1199.9999, 1200, 1199}};
  for (const auto& c : cases) {
    EXPECT_EQ(round_to_i32(c.in), c.rounded) << c.in;
    EXPECT_EQ(truncate_to_i32(c.in), c.truncated) << c.in;
  }
}

TEST(PanelPlacement, ClampsIntoTheWorkAreaOfTheMonitor) {
  // Frame, work area and scale. The work area is 120 pixels shorter than the frame, and in logical
  // units it measures 1920 x 1120.
  const Monitor hidpi{{0, 0, 2880, 1800}, {0, 0, 2880, 1680}, 1.5};
  const Monitor left{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1040}, 1.0};
  struct Case {
    const char* name;
    // In order: the cursor, the two targets, the panel's width and height, and the two offsets.
    // Empty braces leave a field unset.
    PanelPlacementRequest request;
    std::optional<Monitor> monitor;
    // The window's size in physical pixels: 600 x 900 at scale 1.5 is a logical 400 x 600. The
    // panel size in the request is logical already.
    std::optional<std::pair<int32_t, int32_t>> window;
    Point logical, physical;
  };
  // First row: the cursor is at logical (1900, 1100), but a 400 x 600 panel fits no further than
  // (1920 - 400, 1120 - 600) = (1520, 520), which is (2280, 780) in pixels. With room to spare the
  // panel sits 16 units from the cursor: 300 / 1.5 + 16 = 216. Two targets replace that rule: 50 -
  // 5 = 45, and 45 * 1.5 = 67.5 rounds to 68. Without a monitor the screen counts as 1920 x 1080
  // at scale 1.
  const Case cases[] = {
      {"bottom-right corner at 1.5", {{2850, 1650}}, hidpi, std::pair(600, 900), {1520, 520}, {2280, 780}},
      {"panel size replaces the window's",
       {{2850, 1650}, {}, {}, 300, 200},
       hidpi,
       std::pair(600, 900),
       {1620, 920},
       {2430, 1380}},
      {"both targets beat the cursor, offsets still added",
       {{2850, 1650}, 100, 50, {}, {}, 10, -5},
       hidpi,
       std::pair(600, 900),
       {110, 45},
       {165, 68}},
      {"one target alone is ignored", {{300, 300}, 100, {}}, hidpi, std::pair(600, 900), {216, 216}, {324, 324}},
      {"targets are still clamped", {{0, 0}, -500, 5000}, hidpi, std::pair(600, 900), {0, 520}, {0, 780}},
      {"a zero size counts as 400 x 600", {{2850, 1650}}, hidpi, std::pair(0, 0), {1653, 720}, {2480, 1080}},
      {"an unreadable size counts as 400 x 600", {{2850, 1650}}, hidpi, std::nullopt, {1653, 720}, {2480, 1080}},
      {"a panel larger than the area sits at its edges",
       {{500, 500}, {}, {}, 4000, 3000},
       hidpi,
       std::nullopt,
       {0, 0},
       {0, 0}},
      {"a monitor left of the primary", {{-100, 1030}}, left, std::pair(400, 600), {-400, 440}, {-400, 440}},
      {"no monitor: cursor rule and the assumed screen", {{1900, 1000}}, std::nullopt, std::nullopt, {1520, 480}, {1520, 480}},
      {"no monitor: negative cursor", {{-50, -50}}, std::nullopt, std::nullopt, {0, 0}, {0, 0}},
      {"no monitor: panel size sets the limits",
       {{1900, 1000}, {}, {}, 300, 200},
       std::nullopt,
       std::nullopt,
       {1620, 880},
       {1620, 880}},
      {"no monitor: a panel wider than the screen", {{1900, 1000}, {}, {}, 5000}, std::nullopt, std::nullopt, {0, 480}, {0, 480}},
      {"offsets cannot overflow",
       {{kMax, kMax}, {}, {}, {}, {}, kMax, kMax},
       std::nullopt,
       std::nullopt,
       {1520, 480},
       {1520, 480}},
  };
  for (const auto& c : cases) {
    auto placed = place_panel(c.request, c.monitor, c.window);
    EXPECT_EQ(placed.logical.x, c.logical.x) << c.name;
    EXPECT_EQ(placed.logical.y, c.logical.y) << c.name;
    EXPECT_EQ(placed.physical.x, c.physical.x) << c.name;
    EXPECT_EQ(placed.physical.y, c.physical.y) << c.name;
  }
}

TEST(PanelPlacement, PicksTheMonitorUnderOrNearestToThePoint) {
  // The scales differ so that they can tell the monitors apart in the checks below. The work areas
  // stay empty because the choice goes by the frames.
  const std::vector<Monitor> monitors = {{{0, 0, 1920, 1080}, {}, 1.0}, {{1920, 0, 2560, 1440}, {}, 2.0}};
  EXPECT_EQ(monitor_at_point(monitors, {2000, 10})->scale, 2.0);
  // The last pixel of the first monitor; x = 1920 would already belong to the second.
  EXPECT_EQ(monitor_at_point(monitors, {1919, 1079})->scale, 1.0);
  EXPECT_EQ(monitor_at_point(monitors, {5000, 200})->scale, 2.0);
  // A point outside both frames goes to the closer one: it is 300 to the left of the first monitor
  // but 2220 to the left of the second.
  EXPECT_EQ(monitor_at_point(monitors, {-300, 2000})->scale, 1.0);
  EXPECT_FALSE(monitor_at_point({}, {0, 0}));
}

// The command on the platform double: one 2880 x 1800 monitor at scale 1.5.
class ShowNearCursor : public ::testing::Test {
 protected:
  ShowNearCursor()
      : t(json::parse(R"({"monitors":[{"x":0,"y":0,"width":2880,"height":1800,
                          "workArea":{"x":0,"y":0,"width":2880,"height":1680},"scale":1.5}],
                          "windows":{"translation":{"x":7,"y":9,"width":600,"height":900}},
                          "nowMs":1700000000000})")) {
    // EXPECT, because the ASSERT macros return from the function and can't be used in a
    // constructor.
    EXPECT_TRUE(t.fake().show("main", true).ok());
  }
  // Reads the state anew on each call, so a check after a command sees that command's effect. The
  // panel has to exist.
  platform::WindowState panel() { return *t.fake().state("translation"); }

  testing::TestHost t;
};

TEST_F(ShowNearCursor, PlacesShowsTellsThePageAndFocuses) {
  auto r = t.call("show_translation_near_cursor", {{"x", 2850}, {"y", 1650}});
  ASSERT_TRUE(r.ok()) << r.error();
  // Comparing the dumped text also fixes the order of the keys. The first show of a window gets
  // version 1.
  EXPECT_EQ(r.value().dump(), R"({"label":"translation","version":1,"intent":"show"})");
  EXPECT_EQ(panel().frame.x, 2280);
  EXPECT_EQ(panel().frame.y, 780);
  EXPECT_EQ(panel().frame.width, 600);  // never resized
  EXPECT_TRUE(panel().visible);
  EXPECT_TRUE(panel().focused);
  // The script runs exactly once, and its "?.()" makes it do nothing on a page that hasn't defined
  // the function.
  EXPECT_EQ(t.fake().scripts_run("translation"), std::vector<std::string>{"window.__onTranslationShow?.()"});
}

TEST_F(ShowNearCursor, KeepPositionOnlyShows) {
  auto r = t.call("show_translation_near_cursor",
                  {{"x", 2850}, {"y", 1650}, {"keepPosition", true}, {"openIntent", "explicitOpen"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()["openIntent"], "explicitOpen");
  // The clock of the double stands at 1700000000000, so the settling time ends 1000 ms later.
  EXPECT_EQ(r.value()["settlingUntilMs"], 1700000001000);
  // Still the fixture's position, although the call passed a cursor.
  EXPECT_EQ(panel().frame.x, 7);
  EXPECT_EQ(panel().frame.y, 9);
  EXPECT_TRUE(panel().visible && panel().focused);
}

TEST_F(ShowNearCursor, NullTargetCountsAsAbsent) {
  // With targetX null just one target is left, and a single target is ignored, so the cursor rule
  // gives 216 * 1.5 = 324. Read as 0, the null would have put the panel at the left edge.
  ASSERT_TRUE(t.call("show_translation_near_cursor", {{"x", 300}, {"y", 300}, {"targetX", nullptr}, {"targetY", 10}}).ok());
  EXPECT_EQ(panel().frame.x, 324);
  EXPECT_EQ(panel().frame.y, 324);
}

TEST_F(ShowNearCursor, AFailedMoveLeavesTheRecordButNotThePanel) {
  t.fake().inject_failure("set_position", "the window is gone");
  auto r = t.call("show_translation_near_cursor", {{"x", 1}, {"y", 1}});
  EXPECT_EQ(r.error(), "set_position: the window is gone");
  EXPECT_FALSE(panel().visible);
  // The show is recorded before the move is tried, so the version has gone up to 1 even though the
  // panel stayed hidden.
  EXPECT_EQ(read_window_lifecycle(t.host().app(), "translation").version, 1u);
}

TEST_F(ShowNearCursor, WithoutANativeWindowThePanelIsPlacedButNotShown) {
  // The move needs no native handle but the showing does. The command still reports success.
  t.fake().inject_failure("native_handle", "not realised");
  ASSERT_TRUE(t.call("show_translation_near_cursor", {{"x", 2850}, {"y", 1650}}).ok());
  EXPECT_EQ(panel().frame.x, 2280);
  EXPECT_FALSE(panel().visible);
}

TEST_F(ShowNearCursor, NoMonitorUsesTheAssumedScreen) {
  t.fake().set_monitors({});
  ASSERT_TRUE(t.call("show_translation_near_cursor", {{"x", 1900}, {"y", 1000}}).ok());
  // 1920 - 400: without a monitor the panel counts as 400 x 600, even though the fixture's window
  // is 600 x 900.
  EXPECT_EQ(panel().frame.x, 1520);
  EXPECT_EQ(panel().frame.y, 480);
}

TEST_F(ShowNearCursor, MissingPanelFailsBeforeRecording) {
  ASSERT_TRUE(t.fake().destroy("translation").ok());
  EXPECT_EQ(t.call("show_translation_near_cursor", {{"x", 1}, {"y", 1}}).error(), "translation window not found");
  // Version 0 means nothing was recorded: the panel is looked up before the record is written.
  EXPECT_EQ(read_window_lifecycle(t.host().app(), "translation").version, 0u);
  // The panel is still gone here, yet the error is about the missing y, so the arguments are read
  // before the window is looked up.
  auto only_x = t.call("show_translation_near_cursor", {{"x", 1}});
  EXPECT_EQ(only_x.error(),
            "invalid args `y` for command `show_translation_near_cursor`: command show_translation_near_cursor "
            "missing required key y");
}

TEST(WindowQueries, CursorAndDefaults) {
  testing::TestHost t(json::parse(R"({"cursor":{"x":-1200,"y":-40}})"));
  EXPECT_EQ(t.call("get_cursor_position").value().dump(), "[-1200,-40]");
  const char* defaults = R"({"main":{"width":1000,"height":800},"translation":{"width":400,"height":600}})";
  // Asked twice, as the answer must not change from one call to the next.
  EXPECT_EQ(t.call("get_window_defaults").value().dump(), defaults);
  EXPECT_EQ(t.call("get_window_defaults").value().dump(), defaults);
}

}  // namespace
}  // namespace velnor::window
