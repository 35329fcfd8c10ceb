// The light window's placement and show, and the acrylic of windows.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "commands/window/acrylic.h"
#include "commands/window/light_window.h"
#include "commands/window/window_compat.h"
#include "paths/storage_layout.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using testing::TestHost;

// One 1920x1080 monitor at the given scale. The main window starts focused, so a test can tell
// whether showing the capsule took the focus away from it.
json scaled_desktop(double scale) {
  return {{"monitors", {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"scale", scale}}}},
          {"windows", {{"capsule", {{"x", 10}, {"y", 10}, {"width", 300}, {"height", 50}}},
                       {"main", {{"visible", true}, {"focused", true}}}}}};
}

TEST(LightWindowConversion, RoundsHalfAwayFromZeroAndSaturates) {
  // Halves go away from zero: 2.5 gives 3 and -0.5 gives -1, where rounding to even would give 2
  // and 0. A product outside int32_t stops at the nearest limit, and NaN gives 0, because a plain
  // cast of such values is undefined in C++. An ordinary case is 10.5 * 1.5 = 15.75, which gives
  // 16.
  struct Case {
    double logical, scale;
    int32_t want;
  } cases[] = {{100.2, 1.25, 125}, {50.6, 1.25, 63}, {10.5, 1.5, 16}, {-0.3, 1.0, 0}, {-0.5, 1.0, -1},
               {2.5, 1.0, 3},      {1e12, 1.0, std::numeric_limits<int32_t>::max()},
               {-1e12, 1.0, std::numeric_limits<int32_t>::min()}, {std::nan(""), 1.0, 0}};
  for (const auto& c : cases) EXPECT_EQ(logical_to_physical(c.logical, c.scale), c.want) << c.logical << "@" << c.scale;
}

TEST(LightWindow, PlacesShowsTopmostWithoutTakingFocus) {
  TestHost host(scaled_desktop(1.25));
  // Position and size are logical and are both scaled by 1.25: 100.2 becomes 125.25 and then 125,
  // 50.6 becomes 63.25 and then 63, and 320x48 becomes 400x60.
  auto r = host.call("position_and_show_light_window",
                     {{"label", "capsule"}, {"width", 320}, {"height", 48}, {"x", 100.2}, {"y", 50.6}}, "capsule");
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_EQ(r.value()["label"], "capsule");
  EXPECT_EQ(r.value()["intent"], "show");
  // The key has to be absent; a null under it would fail here too.
  EXPECT_FALSE(r.value().contains("openIntent"));
  auto capsule = *host.fake().state("capsule");
  EXPECT_EQ(capsule.frame.x, 125);
  EXPECT_EQ(capsule.frame.y, 63);
  EXPECT_EQ(capsule.frame.width, 400);
  EXPECT_EQ(capsule.frame.height, 60);
  EXPECT_TRUE(capsule.visible);
  EXPECT_TRUE(capsule.always_on_top);
  EXPECT_FALSE(capsule.focused);
  EXPECT_TRUE(host.fake().state("main")->focused);
}

TEST(LightWindow, EachShowIsANewRecordVersion) {
  TestHost host(scaled_desktop(1.0));
  json args = {{"label", "capsule"}, {"width", 300}, {"height", 50}, {"x", 0}, {"y", 0}};
  auto first = host.call("position_and_show_light_window", args);
  auto second = host.call("position_and_show_light_window", args);
  ASSERT_TRUE(first.ok() && second.ok());
  // The second version is compared with the first, so the test does not depend on the number a
  // fresh host starts from.
  EXPECT_EQ(second.value()["version"].get<uint64_t>(), first.value()["version"].get<uint64_t>() + 1);
}

TEST(LightWindow, FailuresAndTheRecord) {
  TestHost host(scaled_desktop(1.0));
  auto missing = host.call("position_and_show_light_window",
                           {{"label", "nope"}, {"width", 1}, {"height", 1}, {"x", 0}, {"y", 0}});
  EXPECT_EQ(missing.error(), "Window 'nope' not found");
  // An unknown label fails before a record is made, so its version still reads 0.
  EXPECT_EQ(host.call("get_window_lifecycle_state", {{"label", "nope"}}).value()["version"], 0);

  // This failure comes later than the missing window above: the record has already moved to
  // version 1 when the handle is asked for, and it stays there although the capsule was never
  // shown.
  host.fake().inject_failure("native_handle", "window capsule has no native window yet");
  auto no_handle = host.call("position_and_show_light_window",
                             {{"label", "capsule"}, {"width", 1}, {"height", 1}, {"x", 0}, {"y", 0}});
  EXPECT_EQ(no_handle.error(), "window capsule has no native window yet");
  EXPECT_EQ(host.call("get_window_lifecycle_state", {{"label", "capsule"}}).value()["version"], 1);
  EXPECT_FALSE(host.fake().state("capsule")->visible);

  // The label is missing and the height has the wrong type, and the label is the one reported.
  // Just the start of the message is compared.
  auto bad = host.call("position_and_show_light_window", {{"height", "tall"}});
  EXPECT_EQ(bad.error().get<std::string>().rfind("invalid args `label` for command `position_and_show_light_window`", 0),
            0u);
}

TEST(Acrylic, TintColourNeverCarriesAlphaZero) {
  // The colour is packed with alpha in the top byte, then blue, green and red, so r = 0x11 ends up
  // lowest. Alpha 0 is raised to 1, while 1, 2 and 200 (0xC8) pass unchanged.
  struct Case {
    uint8_t r, g, b, a;
    uint32_t colour;
  } cases[] = {{0x11, 0x22, 0x33, 0, 0x01332211}, {0x11, 0x22, 0x33, 1, 0x01332211},
               {0x11, 0x22, 0x33, 2, 0x02332211}, {255, 255, 255, 200, 0xC8FFFFFF}};
  for (const auto& c : cases) {
    auto accent = acrylic_accent(c.r, c.g, c.b, c.a);
    EXPECT_EQ(accent.gradient_color, c.colour);
    EXPECT_EQ(accent.accent_state, kAccentAcrylicBlurBehind);
    EXPECT_EQ(accent.accent_flags, 0u);
    EXPECT_EQ(accent.animation_id, 0u);
  }
}

TEST(Acrylic, LiveTintOfAWindow) {
  TestHost host;
  auto r = host.call("set_acrylic_tint", {{"label", "translation"}, {"r", 1}, {"g", 2}, {"b", 3}, {"a", 0}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().is_null());
  // The command goes through the same alpha rule: a = 0 is stored as 01 in the top byte, followed
  // by b, g and r.
  EXPECT_EQ(window_accent(host.host().app(), "translation")->gradient_color, 0x01030201u);
  EXPECT_EQ(host.call("set_acrylic_tint", {{"label", "x"}, {"r", 1}, {"g", 2}, {"b", 3}, {"a", 4}}).error(),
            "window 'x' not found");
  // 256 does not fit in eight bits. It has to be refused while the arguments are read, not wrapped
  // to 0.
  EXPECT_TRUE(host.call("set_acrylic_tint", {{"label", "main"}, {"r", 256}, {"g", 2}, {"b", 3}, {"a", 4}})
                  .error()
                  .get<std::string>()
                  .starts_with("invalid args `r` for command `set_acrylic_tint`"));
}

// Replaces the whole settings file. The temporary stream closes at the end of the statement, so
// the content is on disk before a host created afterwards opens the store.
void write_settings(const json& content) {
  auto path = storage::client_store_file_path("settings.json");
  std::ofstream(path->string()) << content.dump();
}

// Wraps a value in the store's envelope form. With deleted set the value is still present in the
// JSON but must be read as if the key were missing.
json envelope(const json& value, bool deleted = false) {
  return {{"__velnorStoreEnvelope", 1}, {"deleted", deleted}, {"mutationId", "m1"}, {"mutationKeys", {"app.themeMode"}},
          {"revision", 3}, {"value", value}};
}

TEST(Acrylic, LightWindowTintFollowsTheTheme) {
  // Black needs the exact value "dark", either plain or in an envelope that is not deleted. The
  // other rows, among them a number and a missing key, fall back to white, and both colours carry
  // the lowest alpha, 01.
  struct Case {
    std::optional<json> stored;
    uint32_t colour;
  } cases[] = {
      {json("dark"), 0x01000000},          {json("light"), 0x01FFFFFF},
      {envelope("dark"), 0x01000000},      {envelope("dark", true), 0x01FFFFFF},
      {json("system"), 0x01FFFFFF},        {json(42), 0x01FFFFFF},
      {std::nullopt, 0x01FFFFFF},
  };
  for (const auto& c : cases) {
    // A profile per case: the settings store of a file stays open for the process.
    testing::TempProfile profile;
    // The missing case still writes a file, an empty object, so it tests an absent key and not an
    // absent file.
    write_settings(c.stored ? json{{"app.themeMode", *c.stored}} : json::object());
    TestHost host;
    ASSERT_TRUE(host.call("set_light_window_acrylic", {{"enabled", true}}).ok());
    EXPECT_EQ(window_accent(host.host().app(), "capsule")->gradient_color, c.colour)
        << (c.stored ? c.stored->dump() : "missing");
  }
}

TEST(Acrylic, EnableThenDisableOnWindows11Builds) {
  testing::TempProfile profile;
  TestHost host(json{{"osVersion", {{"major", 10}, {"minor", 0}, {"build", 22631}}}});
  auto& app = host.host().app();
  ASSERT_TRUE(host.call("set_light_window_acrylic", {{"enabled", true}}).ok());
  // Runs work waiting on the UI queue before the webview background is read, so that a background
  // set from there is visible to the check.
  host.ui().run_pending();
  auto bg = host.fake().webview_background("capsule");
  ASSERT_TRUE(bg);
  EXPECT_EQ((*bg)[3], 0);
  auto& compat = app.state<WindowCompatState>();
  EXPECT_EQ(compat.attributes["capsule"].corner_preference, kCornerRound);
  ASSERT_TRUE(host.call("set_light_window_acrylic", {{"enabled", false}}).ok());
  EXPECT_EQ(window_accent(app, "capsule")->accent_state, kAccentDisabled);
  // Disabling stores an explicit 0 instead of clearing the optional; an empty optional would not
  // compare equal to 0u.
  EXPECT_EQ(compat.attributes["capsule"].corner_preference, 0u);
}

TEST(Acrylic, OlderBuildsKeepTheirCornersAndAMissingCapsuleFails) {
  testing::TempProfile profile;
  // Build 19045 lies below the Windows 11 range, which starts at 22000, so neither enabling nor
  // disabling may record a corner preference.
  TestHost host(json{{"osVersion", {{"major", 10}, {"minor", 0}, {"build", 19045}}}});
  ASSERT_TRUE(host.call("set_light_window_acrylic", {{"enabled", true}}).ok());
  ASSERT_TRUE(host.call("set_light_window_acrylic", {{"enabled", false}}).ok());
  auto compat = host.host().app().state_handle<WindowCompatState>();
  // The compatibility state may not exist at all here, and that passes too. If it does exist,
  // operator[] may add an empty entry for the capsule, so the test looks at the preference and not
  // at the presence of the entry.
  if (compat) {
    std::lock_guard lock(compat->mutex);
    EXPECT_FALSE(compat->attributes["capsule"].corner_preference.has_value());
  }
  ASSERT_TRUE(host.fake().destroy("capsule"));
  EXPECT_EQ(host.call("set_light_window_acrylic", {{"enabled", true}}).error(), "capsule window not found");
}

}  // namespace
}  // namespace velnor::window
