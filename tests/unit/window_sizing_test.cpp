// Window sizes in logical pixels, the frame state and maximise toggle, and
// the calling window's webview background.
#include <gtest/gtest.h>

#include "commands/ocr/ocr_states.h"
#include "commands/window/window_sizing.h"
#include "commands/window/window_states.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using testing::TestHost;

// Builds a layout with one monitor whose origin is 0,0. Window frames go in as physical pixels
// while the commands take logical ones, so each expected frame below is the logical size times
// `scale`.
json desktop(double scale, json windows) {
  return {{"monitors", {{{"x", 0}, {"y", 0}, {"width", 2880}, {"height", 1620}, {"scale", scale}}}},
          {"windows", std::move(windows)}};
}

// The command receives a height and no width, so it has to read the current width back and keep
// it. A mistake in either scale conversion would show up as a width other than 600.
TEST(AutoResizeHeight, KeepsTheWidthAtTheWindowsScale) {
  TestHost host(desktop(1.5, {{"translation", {{"x", 0}, {"y", 0}, {"width", 600}, {"height", 900}}}}));
  auto r = host.call("auto_resize_height", {{"label", "translation"}, {"toHeight", 250.5}});
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_TRUE(r.value().is_null());
  auto frame = host.fake().state("translation")->frame;
  EXPECT_EQ(frame.width, 600);   // logical 400
  EXPECT_EQ(frame.height, 376);  // 250.5 x 1.5 = 375.75
  EXPECT_EQ(host.call("auto_resize_height", {{"label", "gone"}, {"toHeight", 1}}).error(), "Window 'gone' not found");
  // The failure is injected after the successful resize, so it hits the next `set_size`. Its text
  // must come back unchanged as the command's error.
  host.fake().inject_failure("set_size", "BadValue");
  EXPECT_EQ(host.call("auto_resize_height", {{"label", "translation"}, {"toHeight", 1}}).error(), "BadValue");
}

TEST(AnimateWindowSize, StepCounts) {
  struct Case {
    uint64_t ms;
    // The pairs sit on both sides of each change and fit whole-number `ms / 30` held between 3 and
    // 10: 119 gives 3, 120 gives 4, 299 gives 9, and 100000 stays at 10.
    uint32_t steps;
  } cases[] = {{0, 3}, {119, 3}, {120, 4}, {149, 4}, {150, 5}, {299, 9}, {300, 10}, {100000, 10}};
  for (const auto& c : cases) EXPECT_EQ(animation_steps(c.ms), c.steps) << c.ms;
}

TEST(AnimateWindowSize, EaseOutCubicEndsOnTheTarget) {
  // Ease-out cubic is 1 - (1 - t)^3. Over a span of 27 in three steps that gives 27 - 8 = 19, then
  // 27 - 1 = 26, then 27. The start size is not part of the result.
  auto sizes = animation_sizes({0, 100}, {27, 127}, 3);
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_DOUBLE_EQ(sizes[0].width, 19);
  EXPECT_DOUBLE_EQ(sizes[1].width, 26);
  EXPECT_DOUBLE_EQ(sizes[2].width, 27);
  EXPECT_DOUBLE_EQ(sizes[2].height, 127);
  // With start and target equal, rounding in the easing must not move the size at any of the ten
  // steps.
  for (const auto& s : animation_sizes({400, 600}, {400, 600}, 10)) {
    EXPECT_DOUBLE_EQ(s.width, 400);
    EXPECT_DOUBLE_EQ(s.height, 600);
  }
}

TEST(AnimateWindowSize, ReachesTheTargetThroughTheUiThread) {
  TestHost host(desktop(1.25, {{"capsule", {{"x", 0}, {"y", 0}, {"width", 400}, {"height", 100}}}}));
  auto r = host.call("animate_window_size", {{"label", "capsule"}, {"toWidth", 480}, {"toHeight", 200}, {"durationMs", 200}});
  ASSERT_TRUE(r.ok()) << r.error().dump();
  // The frame is compared after the queued UI jobs have run. The logical target 480x200 at scale
  // 1.25 is 600x250 physical.
  host.ui().run_pending();
  auto frame = host.fake().state("capsule")->frame;
  EXPECT_EQ(frame.width, 600);
  EXPECT_EQ(frame.height, 250);
  EXPECT_EQ(host.call("animate_window_size", {{"label", "x"}, {"toWidth", 1}, {"toHeight", 1}, {"durationMs", 0}}).error(),
            "Window 'x' not found");
  // A negative duration is refused as an argument error that names the field. Just the start of
  // the message is compared, which leaves the rest of the wording free.
  EXPECT_TRUE(host.call("animate_window_size", {{"label", "capsule"}, {"toWidth", 1}, {"toHeight", 1}, {"durationMs", -5}})
                  .error()
                  .get<std::string>()
                  .starts_with("invalid args `durationMs`"));
}

TEST(AnimateWindowSize, RefusedStepsAreSkipped) {
  TestHost host(desktop(1.0, {{"capsule", {{"x", 0}, {"y", 0}, {"width", 400}, {"height", 100}}}}));
  host.fake().inject_failure("set_size", "BadValue");  // the first step only
  // Duration 0 still means three steps. The first resize is refused, the later ones go through,
  // and the last one lands on the target, so the width ends at 300.
  ASSERT_TRUE(host.call("animate_window_size", {{"label", "capsule"}, {"toWidth", 300}, {"toHeight", 50}, {"durationMs", 0}}).ok());
  host.ui().run_pending();
  EXPECT_EQ(host.fake().state("capsule")->frame.width, 300);
}

TEST(FrameState, KeysVisibilityAndFocus) {
  TestHost host;
  auto hidden = host.call("get_window_frame_state", {{"label", "translation"}});
  ASSERT_TRUE(hidden.ok());
  // Collecting the keys by iteration checks their order as well as their names. Sorted keys would
  // start with `focused` and fail here.
  std::vector<std::string> keys;
  for (auto it = hidden.value().begin(); it != hidden.value().end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"label", "visible", "focused", "maximized"}));
  EXPECT_EQ(hidden.value(), (json{{"label", "translation"}, {"visible", false}, {"focused", false}, {"maximized", false}}));
  ASSERT_TRUE(host.call("show_window_no_activate", {{"label", "translation"}}).ok());
  auto shown = host.call("get_window_frame_state", {{"label", "translation"}}).value();
  EXPECT_EQ(shown["visible"], true);
  EXPECT_EQ(shown["focused"], false);
  EXPECT_EQ(host.call("get_window_frame_state", {{"label", "nope"}}).error(), "Window 'nope' not found");
}

TEST(FrameState, ToggleMaximizeAdvancesTheWindowsBlurCounter) {
  TestHost host;
  auto& app = host.host().app();
  auto& blur = app.state<BlurVersion>().value;
  auto& ocr_blur = app.state<ocr::OcrBlurVersion>().value;
  // Both counters live in the app's shared state, so the test compares against values read
  // beforehand and not against fixed numbers.
  uint64_t before = blur.load();
  auto on = host.call("toggle_window_maximize", {{"label", "translation"}});
  ASSERT_TRUE(on.ok());
  EXPECT_EQ(on.value()["maximized"], true);
  EXPECT_EQ(on.value()["focused"], true);  // both show commands activate
  EXPECT_EQ(blur.load(), before + 1);
  auto off = host.call("toggle_window_maximize", {{"label", "translation"}});
  EXPECT_EQ(off.value()["maximized"], false);
  EXPECT_EQ(blur.load(), before + 2);

  // Toggling `main` must leave both counters alone: the blur counter belongs to the panel and the
  // other one to the `ocr` window.
  uint64_t b = blur.load(), o = ocr_blur.load();
  ASSERT_TRUE(host.call("toggle_window_maximize", {{"label", "main"}}).ok());
  EXPECT_EQ(blur.load(), b);
  EXPECT_EQ(ocr_blur.load(), o);

  EXPECT_EQ(host.call("toggle_window_maximize", {{"label", "ocr"}}).error(), "Window 'ocr' not found");
  EXPECT_EQ(ocr_blur.load(), o);  // nothing advances for a missing window
  host.fake().inject_failure("native_handle", "no handle");
  EXPECT_EQ(host.call("toggle_window_maximize", {{"label", "translation"}}).error(), "no handle");
  // `b` was read before the `main` and `ocr` calls, neither of which moves this counter, so the
  // one extra count comes from the failing call. The order is window lookup, counter, native
  // handle.
  EXPECT_EQ(blur.load(), b + 1);  // advanced before the failing step
}

TEST(WebviewBackground, QueuedForTheCallingWindow) {
  TestHost host;
  // The third argument is the label of the calling window. The command has no label argument of
  // its own and acts on its caller.
  auto r = host.call("make_webview_transparent", json::object(), "capsule");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().is_null());
  host.ui().run_pending();
  EXPECT_EQ(host.fake().webview_background("capsule"), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  ASSERT_TRUE(host.call("set_webview_background", {{"r", 10}, {"g", 20}, {"b", 30}, {"a", 255}}, "main").ok());
  host.ui().run_pending();
  EXPECT_EQ(host.fake().webview_background("main"), (std::array<uint8_t, 4>{10, 20, 30, 255}));
  // 300 does not fit a colour channel of 0 to 255, so the call fails as an argument error instead
  // of wrapping round to 44.
  EXPECT_TRUE(host.call("set_webview_background", {{"r", 300}, {"g", 0}, {"b", 0}, {"a", 0}}, "main")
                  .error()
                  .get<std::string>()
                  .starts_with("invalid args `r`"));
  // A colour the webview refuses is dropped after the command answered.
  host.fake().inject_failure("set_webview_background", "refused");
  EXPECT_TRUE(host.call("make_webview_transparent", json::object(), "main").ok());
}

}  // namespace
}  // namespace velnor::window
