/*
 * Checks how windows get their rounded corners and frame style on different OS builds, and what
 * the compat report says about them. The build comes from the scenario: a newer one gets corner
 * attributes, an older one gets a rounded region on the translation panel, and an unknown one gets
 * neither. Most checks read the result back through the report. Window events are fired by hand
 * after the fake's state has been changed, because the listener works from the window's state at
 * that moment.
 */
#include <gtest/gtest.h>

#include "commands/window/window_compat.h"
#include "commands/window/window_procedure.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using platform::WindowEventKind;

// A null os_version stands for an unknown build. The scale belongs to the single monitor, which
// holds the whole panel.
json scenario(const json& os_version, double scale = 1.0) {
  return json{{"osVersion", os_version},
              {"monitors", json::array({{{"x", 0}, {"y", 0}, {"width", 3840}, {"height", 2160}, {"scale", scale}}})},
              {"windows", {{"translation", {{"x", 10}, {"y", 10}, {"width", 400}, {"height", 600}}}}}};
}
const json kWin10 = {{"major", 10}, {"minor", 0}, {"build", 19045}};
const json kWin11 = {{"major", 10}, {"minor", 0}, {"build", 22631}};

// Reads the region from a fresh report, so it sees what the report's users see. A null cache entry
// means that the window has no region and gives nullopt.
std::optional<RoundedRegion> region(testing::TestHost& t, const std::string& label) {
  auto report = windows_compat_report(t.host().app());
  const json& cache = report["windows"][label]["regionCache"];
  if (cache.is_null()) return std::nullopt;
  return RoundedRegion{cache["width"], cache["height"], cache["radius"]};
}

void fire(testing::TestHost& t, const std::string& label, WindowEventKind kind, double scale = 1.0) {
  platform::WindowEvent e;
  e.label = label;
  e.kind = kind;
  e.scale = scale;
  t.fake().fire_window_event(e);
}

TEST(WindowCompat, CompatLabels) {
  for (const char* yes : {"main", "translation", "capsule", "ocr", "screenshot-0", "screenshot-3", "screenshot-7"}) {
    EXPECT_TRUE(is_compat_window_label(yes)) << yes;
  }
  // The digit must be a single one from 0 to 7, so "screenshot-10" fails although it starts like a
  // valid label. Case counts as well: "Main" is refused.
  for (const char* no : {"screenshot-8", "screenshot-", "screenshot-10", "toast", "tray-popup", "Main", ""}) {
    EXPECT_FALSE(is_compat_window_label(no)) << no;
  }
}

TEST(WindowCompat, RegionRadiusFollowsTheDpi) {
  // The radius is 8 at 96 dpi and grows in step, which is dpi / 12: 120 gives 10 and 144 gives 12.
  // Halves round up, so 18 gives 1.5 and then 2, and the result is never below 1, even for 0 dpi.
  const std::pair<uint32_t, int32_t> cases[] = {{96, 8}, {120, 10}, {144, 12}, {192, 16}, {12, 1}, {0, 1}, {18, 2}};
  for (auto [dpi, radius] : cases) EXPECT_EQ(region_radius(dpi), radius) << dpi;
}

TEST(WindowCompat, NewerBuildsGetCornerAttributesAndNoRegion) {
  testing::TestHost t(scenario(kWin11));
  apply_window_corner_style(t.host().app(), "translation");
  auto report = windows_compat_report(t.host().app());
  const json& panel = report["windows"]["translation"];
  EXPECT_EQ(panel["visualPolicy"], "win11-dwm");
  // The border colour must stay an unsigned number: held in a signed 32-bit integer, 4294967294
  // would be printed as -2.
  EXPECT_EQ(panel["dwmAttributes"].dump(), R"({"borderColor":4294967294,"windowCornerPreference":2})");
  EXPECT_TRUE(panel["regionCache"].is_null());
  EXPECT_EQ(report["capabilities"].dump(), R"({"borderColor":true,"systemBackdropType":true,"windowCornerPreference":true})");
}

TEST(WindowCompat, OlderBuildsRoundOnlyThePanelAndKeepItInStep) {
  testing::TestHost t(scenario(kWin10));
  auto& app = t.host().app();
  for (const char* label : {"main", "capsule", "translation"}) apply_window_corner_style(app, label);
  EXPECT_EQ(region(t, "translation"), (RoundedRegion{400, 600, 8}));
  EXPECT_FALSE(region(t, "main"));
  EXPECT_FALSE(region(t, "capsule"));
  auto report = windows_compat_report(app);
  EXPECT_EQ(report["windows"]["translation"]["visualPolicy"], "win10-region");
  EXPECT_EQ(report["windows"]["main"]["visualPolicy"], "no-fallback");
  EXPECT_TRUE(report["windows"]["translation"]["dwmAttributes"].is_null());

  // The first regions came from direct calls; from here on the listener has to keep them right as
  // events arrive.
  install_core_window_procedures(app);
  ASSERT_TRUE(t.fake().set_maximized("translation", true).ok());
  fire(t, "translation", WindowEventKind::Resized);
  // A maximized window has no rounded region, so the cached one must go and not merely keep its
  // old size.
  EXPECT_FALSE(region(t, "translation"));
  ASSERT_TRUE(t.fake().set_maximized("translation", false).ok());
  ASSERT_TRUE(t.fake().set_size("translation", 500, 700).ok());
  // The event built by fire() sets no size, so the 500 x 700 expected below has to be read from
  // the window itself.
  fire(t, "translation", WindowEventKind::Resized);
  EXPECT_EQ(region(t, "translation"), (RoundedRegion{500, 700, 8}));

  // The monitor and the event both say 1.5, which is 144 dpi and a radius of 12. The size stays as
  // it was.
  t.fake().set_monitors({{{0, 0, 3840, 2160}, {0, 0, 3840, 2160}, 1.5}});
  fire(t, "translation", WindowEventKind::ScaleChanged, 1.5);
  EXPECT_EQ(region(t, "translation"), (RoundedRegion{500, 700, 12}));

  fire(t, "translation", WindowEventKind::Destroyed);
  EXPECT_FALSE(region(t, "translation"));
}

TEST(WindowCompat, UnknownBuildReportsNothingApplied) {
  testing::TestHost t(scenario(nullptr));
  apply_window_corner_style(t.host().app(), "translation");
  auto report = windows_compat_report(t.host().app());
  EXPECT_TRUE(report["version"].is_null());
  EXPECT_EQ(report["platform"], "linux");
  EXPECT_EQ(report["capabilities"].dump(),
            R"({"borderColor":false,"systemBackdropType":false,"windowCornerPreference":false})");
  EXPECT_EQ(report["windows"]["translation"]["visualPolicy"], "unknown-build");
  EXPECT_TRUE(report["windows"]["translation"]["dwmAttributes"].is_null());
  EXPECT_TRUE(report["windows"]["translation"]["regionCache"].is_null());
}

TEST(WindowCompat, ReportEntriesAndKeyOrder) {
  testing::TestHost t(scenario(kWin11, 1.25));
  ASSERT_TRUE(t.fake().destroy("capsule").ok());
  t.fake().inject_failure("native_handle", "not realised");  // asked for `main` first
  auto r = t.call("debug_windows_compat");
  ASSERT_TRUE(r.ok());
  const json& report = r.value();
  std::vector<std::string> keys;
  for (auto& [k, _] : report.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"capabilities", "platform", "version", "windows"}));
  EXPECT_EQ(report["version"].dump(), R"({"build":22631,"major":10,"minor":0})");
  EXPECT_EQ(report["windows"]["capsule"].dump(), R"({"present":false})");
  // The queued failure is used up by main, so the error stays in that entry and the panel's entry
  // below is complete.
  EXPECT_EQ(report["windows"]["main"].dump(), R"({"error":"hwnd: not realised","present":true})");
  const json& panel = report["windows"]["translation"];
  keys.clear();
  for (auto& [k, _] : panel.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"dpi", "dpiScale", "dwmAttributes", "hwnd", "physicalSize", "present",
                                            "regionCache", "visualPolicy", "zoomed"}));
  // 1.25 times 96 is 120.
  EXPECT_EQ(panel["dpi"], 120);
  EXPECT_EQ(panel["dpiScale"], 1.25);
  // The size is not multiplied by the scale: the scenario's 400 x 600 comes back unchanged at
  // 1.25.
  EXPECT_EQ(panel["physicalSize"].dump(), R"({"height":600,"width":400})");
  EXPECT_EQ(panel["zoomed"], false);
  const std::string hwnd = panel["hwnd"];
  EXPECT_EQ(hwnd.rfind("0x", 0), 0u);
  // The search starts at 2 to step over the "0x" prefix. The digits are upper case, and the next
  // check rules out zero padding.
  EXPECT_EQ(hwnd.find_first_not_of("0123456789ABCDEF", 2), std::string::npos);
  EXPECT_NE(hwnd[2], '0');
}

TEST(WindowCompat, FrameStyleIsStrippedOnceForCompatWindowsOnly) {
  testing::TestHost t;
  ASSERT_TRUE(t.fake().create("toast", platform::WindowSpec{}).ok());
  ASSERT_TRUE(t.fake().create("ocr", platform::WindowSpec{}).ok());
  auto& app = t.host().app();
  for (const char* label : {"toast", "ocr"}) apply_window_compat_on_create(app, label);
  EXPECT_TRUE(t.fake().state("toast")->decorations);
  EXPECT_FALSE(t.fake().state("ocr")->decorations);

  // The listener keeps the style right when something puts the frame back.
  ASSERT_TRUE(t.fake().set_decorations("ocr", true).ok());
  // The test installs no listener itself, so one must already be in place after the calls above.
  fire(t, "ocr", WindowEventKind::Resized);
  EXPECT_FALSE(t.fake().state("ocr")->decorations);

  // An undecorated window is not touched again: the failure stays queued.
  t.fake().inject_failure("set_decorations", "untouched");
  fix_window_frame_style(app, "ocr");
  EXPECT_EQ(t.fake().set_decorations("ocr", false).error(), "untouched");
}

}  // namespace
}  // namespace velnor::window
