// The tray icon: the disable setting, clicks, and the popup payload.
#include <gtest/gtest.h>

#include <fstream>

#include "context/app_context.h"
#include "plugins/tray_service.h"
#include "services/autostart_service.h"
#include "test_env.h"

namespace velnor::plugins {
namespace {

using platform::TrayButton;
using platform::TrayEvent;
using platform::TrayEventKind;

// The profile must already exist, since its root decides where the file goes. Tests write the
// settings before they build the host, so that the tray setup finds them.
void write_settings(const testing::TempProfile& profile, const json& file) {
  std::filesystem::create_directories(profile.root() / "config");
  std::ofstream(profile.root() / "config" / "settings.json") << file.dump();
}

// Builds the wrapped form of the setting, where the value sits beside its revision data. The
// deleted flag can be set while a value is still present, which lets a test check that the flag
// wins.
json envelope(json value, bool deleted) {
  return {{"__revision", 2},
          {"app.disableTray", {{"__velnorStoreEnvelope", 1}, {"revision", 2}, {"mutationId", "m"},
                               {"mutationKeys", {"app.disableTray"}}, {"value", value}, {"deleted", deleted}}},
          {"__lastMutation", {{"__velnorStoreMutation", 1}, {"keys", {"app.disableTray"}}, {"mutationId", "m"}, {"revision", 2}}}};
}

TEST(TrayTest, DisableSettingLeavesTheIconOutOnlyWhenTrue) {
  struct Case {
    std::optional<json> settings;
    bool icon;
  };
  // Only the JSON value true hides the icon; the string "true" and the number 1 do not count. A
  // wrapped true hides it as well, unless the entry is marked deleted.
  const Case cases[] = {
      {std::nullopt, true},
      {json{{"app.disableTray", true}}, false},
      {envelope(true, false), false},
      {envelope(true, true), true},
      {json{{"app.disableTray", "true"}}, true},
      {json{{"app.disableTray", 1}}, true},
      {json{{"app.disableTray", false}}, true},
  };
  for (const auto& c : cases) {
    testing::TempProfile profile;
    if (c.settings) write_settings(profile, *c.settings);
    testing::TestHost host;
    // Setup succeeds even when the setting leaves the icon out, so a disabled tray is not an
    // error.
    ASSERT_TRUE(setup_tray(host.host().app()));
    auto icon = host.fake().tray().icon();
    EXPECT_EQ(icon.has_value(), c.icon) << (c.settings ? c.settings->dump() : "none");
    if (icon) {
      EXPECT_EQ(icon->id, "main-tray");
      EXPECT_EQ(icon->tooltip, "Velnor");
      // The program's icon, large enough for the tray to scale down to its own size.
      EXPECT_EQ(icon->width, kDefaultWindowIconSize);
      // Four bytes per pixel; the cast makes the multiplication run in size_t.
      EXPECT_EQ(icon->rgba.size(), static_cast<size_t>(kDefaultWindowIconSize) * kDefaultWindowIconSize * 4);
    }
  }
}

TEST(TrayTest, CreationFailureFailsTheSetup) {
  testing::TempProfile profile;
  testing::TestHost host;
  host.fake().tray().fail_next_create("no tray");
  EXPECT_EQ(setup_tray(host.host().app()).error(), "no tray");
}

TEST(TrayTest, LeftReleaseShowsMainAndOtherEventsDoNothing) {
  testing::TempProfile profile;
  testing::TestHost host;
  ASSERT_TRUE(setup_tray(host.host().app()));
  auto& tray = host.fake().tray();
  // The third field tells a release from a press. This event differs from the one that finally
  // shows the window in that flag alone, so acting on the press would be caught here.
  tray.fire(TrayEvent{TrayEventKind::Click, TrayButton::Left, false, 10, 10});
  tray.fire(TrayEvent{TrayEventKind::DoubleClick, TrayButton::Left, true, 10, 10});
  tray.fire(TrayEvent{TrayEventKind::Click, TrayButton::Right, false, 10, 10});
  tray.fire(TrayEvent{TrayEventKind::Click, TrayButton::Middle, true, 10, 10});
  tray.fire(TrayEvent{TrayEventKind::Enter, TrayButton::Left, true, 10, 10});
  EXPECT_FALSE(host.fake().state("main")->visible);
  EXPECT_TRUE(host.events().emitted.empty());
  tray.fire(TrayEvent{TrayEventKind::Click, TrayButton::Left, true, 10, 10});
  EXPECT_TRUE(host.fake().state("main")->visible);
}

TEST(TrayTest, RightReleaseEmitsThePopupWithTheMonitorUnderTheClick) {
  testing::TempProfile profile;
  json scenario = {{"monitors",
                    {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080},
                      {"workArea", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1040}}}, {"scale", 1.0}},
                     {{"x", -2880}, {"y", 0}, {"width", 2880}, {"height", 1620},
                      {"workArea", {{"x", -2880}, {"y", 0}, {"width", 2880}, {"height", 1560}}}, {"scale", 1.5}}}}};
  testing::TestHost host(scenario);
  ASSERT_TRUE(setup_tray(host.host().app()));
  // x = -100.9 lies on the second monitor, which spans -2880 to 0. The payload has to carry that
  // monitor's work area, so its height is 1560 and not the full 1620.
  host.fake().tray().fire(TrayEvent{TrayEventKind::Click, TrayButton::Right, true, -100.9, 1500.2});
  // 1919.7 must be cut to 1919; rounding would give 1920, one past the last column of the first
  // monitor.
  host.fake().tray().fire(TrayEvent{TrayEventKind::Click, TrayButton::Right, true, 1919.7, 1079});
  ASSERT_EQ(host.events().emitted.size(), 2u);
  const auto& left = host.events().emitted[0];
  EXPECT_EQ(left.target, std::nullopt);
  EXPECT_EQ(left.event, "show-tray-popup");
  // Comparing the dumped text also fixes the order of the keys and the form of the numbers, not
  // just their values.
  EXPECT_EQ(left.payload.dump(),
            R"({"x":-100,"y":1500,"monitor_x":-2880,"monitor_y":0,"monitor_width":2880,"monitor_height":1560,"dpi_scale":1.5})");
  EXPECT_EQ(host.events().emitted[1].payload["x"], 1919);
}

TEST(TrayTest, CoordinatesAreCutTowardsZeroAndSaturate) {
  EXPECT_EQ(to_screen_coordinate(1919.7), 1919);
  // Cutting towards zero gives 0, where rounding down would give -1.
  EXPECT_EQ(to_screen_coordinate(-0.9), 0);
  // 1e12 is far beyond the 32-bit range. Converting such a value or a NaN with a plain cast is
  // undefined in C++, so limits and NaN need handling before the conversion.
  EXPECT_EQ(to_screen_coordinate(1e12), INT32_MAX);
  EXPECT_EQ(to_screen_coordinate(-1e12), INT32_MIN);
  EXPECT_EQ(to_screen_coordinate(std::nan("")), 0);
}

TEST(TrayTest, PopupWithoutMonitorsUsesTheDefaultWorkArea) {
  testing::TempProfile profile;
  testing::TestHost host;
  host.fake().set_monitors({});
  // With no monitor to look up, the popup still gets a usable area: 1920 by 1080 at the origin
  // with scale 1.0.
  emit_show_tray_popup(host.host().app(), 5, 6);
  ASSERT_EQ(host.events().emitted.size(), 1u);
  EXPECT_EQ(host.events().emitted[0].payload.dump(),
            R"({"x":5,"y":6,"monitor_x":0,"monitor_y":0,"monitor_width":1920,"monitor_height":1080,"dpi_scale":1.0})");
}

TEST(AutostartTest, EntryStartsTheProgramWithTheAutostartArgument) {
  EXPECT_EQ(services::quote_exec_argument("/usr/bin/velnor"), "/usr/bin/velnor");
  EXPECT_EQ(services::quote_exec_argument("/opt/My Apps/velnor"), "\"/opt/My Apps/velnor\"");
  // Inside the quotes a dollar sign needs a backslash. A percent sign is doubled because a single
  // one starts a field code in an Exec line.
  EXPECT_EQ(services::quote_exec_argument("/a$b/100%"), "\"/a\\$b/100%%\"");
  std::string entry = services::autostart_desktop_entry("/opt/x\\y/velnor", {"--autostart"});
  // The path has one backslash and the entry must have four: quoting the argument doubles it to
  // two, and escaping the value for the desktop file doubles those again.
  EXPECT_NE(entry.find("\nExec=\"/opt/x\\\\\\\\y/velnor\" --autostart\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
}

TEST(AutostartTest, EnableDisableRoundTrip) {
  testing::TempProfile profile;
  // Set before the service is used, so the entry goes to the test's folder and not to the user's
  // real autostart folder. config-home does not exist yet, so enable() has to create the folders
  // too.
  testing::ScopedEnv config("XDG_CONFIG_HOME", (profile.dir() / "config-home").string());
  services::AutostartService service({"--autostart"});
  EXPECT_EQ(service.is_enabled().value(), false);
  ASSERT_TRUE(service.enable());
  EXPECT_EQ(service.is_enabled().value(), true);
  std::ifstream in(profile.dir() / "config-home" / "autostart" / "velnor.desktop");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" --autostart\n"), std::string::npos);
  ASSERT_TRUE(service.disable());
  // Disabling has to succeed when there is no entry left to remove, so callers need not check
  // is_enabled() first.
  ASSERT_TRUE(service.disable());  // already gone
  EXPECT_EQ(service.is_enabled().value(), false);
}

}  // namespace
}  // namespace velnor::plugins
