// The start-hidden decision and the robust show of the main window.
#include <gtest/gtest.h>

#include <fstream>

#include "store/settings_store.h"
#include "shell/start_hidden.h"
#include "test_env.h"

namespace velnor {
namespace {

using Args = std::vector<std::string>;

// Builds a settings file in which the envelope and the __lastMutation record agree on id m1 and
// revision 3. Only the wrapped value and the deleted flag vary, so a different read result can
// come only from those two.
json committed_envelope(json value, bool deleted) {
  json file = json::object();
  file["__revision"] = 3;
  file["app.startHidden"] = {{"__velnorStoreEnvelope", 1}, {"revision", 3}, {"mutationId", "m1"},
                             {"mutationKeys", {"app.startHidden"}}, {"value", value}, {"deleted", deleted}};
  file["__lastMutation"] = {{"__velnorStoreMutation", 1}, {"keys", {"app.startHidden"}}, {"mutationId", "m1"}, {"revision", 3}};
  return file;
}

// Compares the whole serialized text, so the names and order of the members are checked along with
// the values. The argument outranks the setting as the source: with both present the source is
// "autostart", while startHiddenSetting still reports true.
TEST(StartHiddenTest, DecidesFromTheAutostartArgumentAndTheSetting) {
  struct Case {
    Args args;
    std::optional<json> setting;
    const char* expected;
  };
  // The setting counts only as a JSON true: the string "true" gives the same decision as no
  // setting. The argument must match exactly, so a different case, an added "=1" or a leading
  // space leaves launchedByAutostart false.
  const Case cases[] = {
      {{"velnor", "--autostart"}, json(false),
       R"({"shouldHide":true,"launchedByAutostart":true,"startHiddenSetting":false,"source":"autostart"})"},
      {{"velnor", "--autostart"}, json(true),
       R"({"shouldHide":true,"launchedByAutostart":true,"startHiddenSetting":true,"source":"autostart"})"},
      {{"velnor"}, json(true),
       R"({"shouldHide":true,"launchedByAutostart":false,"startHiddenSetting":true,"source":"setting"})"},
      {{"velnor"}, json(false),
       R"({"shouldHide":false,"launchedByAutostart":false,"startHiddenSetting":false,"source":"none"})"},
      {{"velnor"}, json("true"),
       R"({"shouldHide":false,"launchedByAutostart":false,"startHiddenSetting":false,"source":"none"})"},
      {{"velnor"}, std::nullopt,
       R"({"shouldHide":false,"launchedByAutostart":false,"startHiddenSetting":false,"source":"none"})"},
      {{"velnor", "--Autostart"}, std::nullopt,
       R"({"shouldHide":false,"launchedByAutostart":false,"startHiddenSetting":false,"source":"none"})"},
      {{"velnor", "--autostart=1", " --autostart"}, std::nullopt,
       R"({"shouldHide":false,"launchedByAutostart":false,"startHiddenSetting":false,"source":"none"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_start_hidden_decision(decide_start_hidden(c.args, c.setting)), c.expected);
  }
}

// Covers an absent file, an envelope, a deleted envelope, a bare value and unparsable text.
// Deleted and unparsable both read as no value instead of an error, so a damaged file cannot hide
// the window.
TEST(StartHiddenTest, ReadsTheSettingByTheStoreReadRule) {
  struct Case {
    std::optional<std::string> file;
    std::optional<json> value;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {committed_envelope(true, false).dump(), json(true)},
      {committed_envelope(true, true).dump(), std::nullopt},
      {json{{"app.startHidden", true}}.dump(), json(true)},
      {std::string("{not json"), std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempProfile profile;
    if (c.file) {
      // An ofstream does not create folders, so config has to exist first. The stream is a
      // temporary that closes at the end of its statement, so the text is on disk before the host
      // below is built.
      std::filesystem::create_directories(profile.root() / "config");
      std::ofstream(profile.root() / "config" / "settings.json") << *c.file;
    }
    testing::TestHost host;
    EXPECT_EQ(store::read_settings_key(host.host().app(), "app.startHidden"), c.value) << c.file.value_or("none");
    // An empty optional compares unequal to json(true), so the cases without a value expect false
    // here.
    EXPECT_EQ(decide_start_hidden(host.host().app()).start_hidden_setting, c.value == json(true));
  }
}

// The second rectangle is 40 pixels shorter than the first, so a case near the bottom edge shows
// which of the two is measured.
platform::Monitor monitor(int32_t x, int32_t y, int32_t w, int32_t h) { return {{x, y, w, h}, {x, y, w, h - 40}, 1.0}; }

// At least 100 pixels must be visible in width and in height, and the parts on several monitors
// count together.
TEST(StartHiddenTest, OnScreenNeedsAVisibleBoxOfAHundredPixels) {
  std::vector<platform::Monitor> one = {monitor(0, 0, 1920, 1080)};
  std::vector<platform::Monitor> two = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1920, 1080)};
  struct Case {
    platform::Rect window;
    const std::vector<platform::Monitor>* monitors;
    bool on_screen;
  };
  // A window at x 1821 on a 1920 wide monitor shows 1920 - 1821 = 99 columns and fails; at 1820 it
  // shows 100 and passes. Vertically, y 980 shows 1080 - 980 = 100 rows and passes. Measured
  // against the shorter rectangle it would show only 60, so the full bounds decide.
  const Case cases[] = {
      {{100, 100, 1000, 800}, &one, true},
      {{1821, 100, 1000, 800}, &one, false},  // 99 pixels visible
      {{1820, 100, 1000, 800}, &one, true},   // exactly 100
      {{100, 980, 1000, 800}, &one, true},
      {{100, 981, 1000, 800}, &one, false},
      {{5000, 5000, 1000, 800}, &one, false},
      {{1860, 100, 120, 800}, &two, true},    // 60 + 60 pixels on two monitors
      {{-2000, -2000, 100, 100}, &two, false},
  };
  for (const auto& c : cases) EXPECT_EQ(window_on_screen(c.window, *c.monitors), c.on_screen) << c.window.x;
}

// The size is fixed at 1000 by 800, which the centring sums below rely on.
json scenario_with_main(int32_t x, int32_t y, bool visible) {
  return {{"windows", {{"main", {{"x", x}, {"y", y}, {"width", 1000}, {"height", 800}, {"visible", visible}}}}}};
}

TEST(StartHiddenTest, ShowMainRecentresAnOffScreenWindow) {
  testing::TempProfile profile;
  testing::TestHost host(scenario_with_main(5000, 5000, false));
  ASSERT_TRUE(show_main_window(host.host().app()));
  auto s = host.fake().state("main");
  EXPECT_TRUE(s->visible);
  EXPECT_TRUE(s->focused);
  // With the 1920 by 1080 screen these sums assume, the window lands at x 460 and y 140.
  EXPECT_EQ(s->frame.x, (1920 - 1000) / 2);
  EXPECT_EQ(s->frame.y, (1080 - 800) / 2);
}

TEST(StartHiddenTest, ShowMainLeavesAnOnScreenWindowInPlaceAndRestoresIt) {
  testing::TempProfile profile;
  // x 1820 leaves exactly 100 columns on the screen, the least that still counts as visible, so a
  // stricter test inside show_main_window would move the window and fail here.
  testing::TestHost host(scenario_with_main(1820, 100, true));
  host.fake().minimize("main");
  ASSERT_TRUE(show_main_window(host.host().app()));
  auto s = host.fake().state("main");
  EXPECT_EQ(s->frame.x, 1820);
  EXPECT_FALSE(s->minimized);
  EXPECT_TRUE(show_main_window(host.host().app()));  // already shown: still succeeds
}

// Each block builds its own host, so an injected failure cannot reach the next one. The messages
// name the step that failed, followed by the text the platform gave.
TEST(StartHiddenTest, ShowMainReportsEachFailure) {
  testing::TempProfile profile;
  {
    testing::TestHost host(json::object());
    (void)host.fake().destroy("main");
    EXPECT_EQ(show_main_window(host.host().app()).error(), "main window not found");
  }
  {
    // The window starts off screen because only then is set_position needed; at 0, 0 the injected
    // failure would not be met.
    testing::TestHost host(scenario_with_main(5000, 5000, false));
    host.fake().inject_failure("set_position", "no move");
    EXPECT_EQ(show_main_window(host.host().app()).error(), "recenter main window: no move");
  }
  {
    testing::TestHost host(scenario_with_main(0, 0, false));
    host.fake().inject_failure("show", "refused");
    EXPECT_EQ(show_main_window(host.host().app()).error(), "show main window: refused");
  }
  {
    testing::TestHost host(scenario_with_main(0, 0, false));
    host.fake().minimize("main");
    host.fake().inject_failure("unminimize", "stuck");
    EXPECT_EQ(show_main_window(host.host().app()).error(), "unminimize main window: stuck");
  }
  {
    testing::TestHost host(scenario_with_main(0, 0, false));
    // Same failure as in the block before, but without the minimize call. The pair shows that
    // unminimize matters only for a minimised window.
    host.fake().inject_failure("unminimize", "stuck");  // not minimised: goes on
    EXPECT_TRUE(show_main_window(host.host().app()));
  }
}

}  // namespace
}  // namespace velnor
