/*
 * Exercises the per-label window records that say whether a window was last shown or hidden, and
 * the command that hides a window if such a record still holds. Writes go through
 * record_window_lifecycle on a test host's app; reads come back directly or through
 * get_window_lifecycle_state. A write raises the version of its label, and for some labels it also
 * moves an app-wide blur counter. The fixture in the second half passes an expected version and
 * intent to hide_window_if_lifecycle_current and checks that a stale expectation leaves the window
 * alone.
 */
#include <gtest/gtest.h>

#include "commands/ocr/ocr_states.h"
#include "commands/window/window_hooks.h"
#include "commands/window/window_lifecycle.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using testing::TestHost;

// Start value given to the fake clock in milliseconds, fixed so that deadlines can be compared as
// text: 1700000000000 plus the 1000 ms settle gives the 1700000001000 expected below.
constexpr int64_t kNow = 1700000000000;

// Snapshot of both blur counters, taken together so a step can show that one moved while the other
// stood still.
struct Counters {
  uint64_t blur, ocr_blur;
};

Counters counters(TestHost& t) {
  auto& app = t.host().app();
  return {app.state<BlurVersion>().value.load(), app.state<ocr::OcrBlurVersion>().value.load()};
}

// Comparing the dumped text also fixes the key order and shows that absent optional fields are
// left out, not written as null.
TEST(WindowLifecycle, NeverWrittenLabelReadsAsVersionZeroHideWithoutOptionalKeys) {
  TestHost t;
  auto r = t.call("get_window_lifecycle_state", {{"label", "nowhere"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().dump(), R"({"label":"nowhere","version":0,"intent":"hide"})");
}

TEST(WindowLifecycle, WritesStoreOpenIntentAndSettlingOnlyWhereTheyApply) {
  struct Case {
    const char* name;
    const char* label;
    WindowLifecycleIntent intent;
    std::optional<WindowOpenIntent> open;
    const char* expected;
  };
  const Case cases[] = {
      {"hide drops the open intent", "translation", WindowLifecycleIntent::Hide, WindowOpenIntent::ExplicitOpen,
       R"({"label":"translation","version":1,"intent":"hide"})"},
      {"capsule keeps the intent but does not settle", "capsule", WindowLifecycleIntent::Show,
       WindowOpenIntent::ExplicitOpen, R"({"label":"capsule","version":1,"intent":"show","openIntent":"explicitOpen"})"},
      {"explicit open of the panel settles for 1000 ms", "translation", WindowLifecycleIntent::Show,
       WindowOpenIntent::ExplicitOpen,
       R"({"label":"translation","version":1,"intent":"show","openIntent":"explicitOpen","settlingUntilMs":1700000001000})"},
      {"plain show", "main", WindowLifecycleIntent::Show, std::nullopt,
       R"({"label":"main","version":1,"intent":"show"})"},
  };
  for (const auto& c : cases) {
    // A fresh host per case keeps each expected version at 1, although two of the cases write the
    // same label.
    TestHost t(json{{"nowMs", kNow}});
    auto record = record_window_lifecycle(t.host().app(), c.label, c.intent, c.open);
    // The returned record and the one read back through the command must serialise alike, so both
    // are held to the same text.
    EXPECT_EQ(to_json(record).dump(), c.expected) << c.name;
    EXPECT_EQ(t.call("get_window_lifecycle_state", {{"label", c.label}}).value().dump(), c.expected) << c.name;
  }
}

TEST(WindowLifecycle, VersionsCountWritesPerLabelAndMoveOnlyTheirOwnCounter) {
  TestHost t;
  auto& app = t.host().app();
  // The counters in a step are running totals after it, not differences. Translation reaches
  // version 3 and blur 3, while the capsule and main writes leave both totals as they were.
  struct Step {
    const char* label;
    WindowLifecycleIntent intent;
    uint64_t version;
    Counters after;
  };
  const Step steps[] = {
      {"translation", WindowLifecycleIntent::Show, 1, {1, 0}}, {"translation", WindowLifecycleIntent::Hide, 2, {2, 0}},
      {"capsule", WindowLifecycleIntent::Show, 1, {2, 0}},     {"ocr", WindowLifecycleIntent::Show, 1, {2, 1}},
      {"ocr", WindowLifecycleIntent::Hide, 2, {2, 2}},         {"main", WindowLifecycleIntent::Hide, 1, {2, 2}},
      {"translation", WindowLifecycleIntent::Show, 3, {3, 2}},
  };
  for (const auto& s : steps) {
    auto record = record_window_lifecycle(app, s.label, s.intent);
    EXPECT_EQ(record.version, s.version) << s.label;
    auto now = counters(t);
    EXPECT_EQ(now.blur, s.after.blur) << s.label << " v" << s.version;
    EXPECT_EQ(now.ocr_blur, s.after.ocr_blur) << s.label << " v" << s.version;
  }
}

// The deadline itself no longer counts as settling: a window opened at 0 ms still settles at 999
// ms and has stopped at 1000 ms. The capsule got the same explicit open but does not settle, and
// an unknown label reads as not settling.
TEST(WindowLifecycle, SettlingEndsAtItsDeadlineOrAtTheNextWrite) {
  TestHost t(json{{"nowMs", kNow}});
  auto& app = t.host().app();
  record_window_lifecycle(app, "translation", WindowLifecycleIntent::Show, WindowOpenIntent::ExplicitOpen);
  record_window_lifecycle(app, "capsule", WindowLifecycleIntent::Show, WindowOpenIntent::ExplicitOpen);
  EXPECT_FALSE(is_window_settling(app, "capsule"));
  EXPECT_FALSE(is_window_settling(app, "never-written"));
  t.fake().advance(999);
  EXPECT_TRUE(is_window_settling(app, "translation"));
  t.fake().advance(1);
  EXPECT_FALSE(is_window_settling(app, "translation"));

  // Opens a new settling period, which the plain show right after it must end with no time
  // passing. The dump then has neither openIntent nor settlingUntilMs, so a write replaces the old
  // values instead of merging with them.
  record_window_lifecycle(app, "translation", WindowLifecycleIntent::Show, WindowOpenIntent::ExplicitOpen);
  auto plain = record_window_lifecycle(app, "translation", WindowLifecycleIntent::Show);
  EXPECT_FALSE(is_window_settling(app, "translation"));
  EXPECT_EQ(to_json(plain).dump(), R"({"label":"translation","version":3,"intent":"show"})");
}

TEST(WindowLifecycle, SettlingFollowsTheMonotonicClockWhenTheWallClockSteps) {
  TestHost t(json{{"nowMs", kNow}});
  auto& app = t.host().app();
  record_window_lifecycle(app, "translation", WindowLifecycleIntent::Show, WindowOpenIntent::ExplicitOpen);
  // Puts the wall clock one hour back, and the later step puts it one hour ahead of the start. A
  // check against settlingUntilMs in wall time would be wrong after the second step, when only 500
  // ms have really been advanced.
  t.fake().step_wall_clock(-3'600'000);
  t.fake().advance(500);
  EXPECT_TRUE(is_window_settling(app, "translation"));
  t.fake().step_wall_clock(7'200'000);
  EXPECT_TRUE(is_window_settling(app, "translation"));
  t.fake().advance(500);
  EXPECT_FALSE(is_window_settling(app, "translation"));
}

TEST(WindowLifecycle, RecordsRoundTripThroughJson) {
  // The optional fields are filled as well, so a value that from_json dropped would be missing
  // from the second dump.
  WindowLifecycleRecord record{"translation", 7, WindowLifecycleIntent::Show, WindowOpenIntent::ExplicitOpen, 42};
  auto back = from_json(to_json(record));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(to_json(*back), to_json(record));
  // A negative version and an unknown intent word are refused, not replaced by a default.
  EXPECT_FALSE(from_json(json{{"label", "x"}, {"version", -1}, {"intent", "hide"}}).ok());
  EXPECT_FALSE(from_json(json{{"label", "x"}, {"version", 1}, {"intent", "shown"}}).ok());
}

TEST(WindowLifecycle, OpenIntentAcceptsTheStringAndItsTaggedObjectOnly) {
  EXPECT_TRUE(parse_open_intent("explicitOpen").ok());
  EXPECT_TRUE(parse_open_intent(json{{"explicitOpen", nullptr}}).ok());
  // Near misses: wrong case, wrong type, a tag with a payload other than null, a second key beside
  // the tag, and an empty array.
  for (const json& bad : {json("ExplicitOpen"), json(true), json{{"explicitOpen", 1}},
                          json{{"explicitOpen", nullptr}, {"other", nullptr}}, json::array()}) {
    EXPECT_FALSE(parse_open_intent(bad).ok()) << bad.dump();
  }
}

// Host plus a count of highlight hides, which lets the tests see a side effect that window
// visibility does not show.
class WindowHideIfCurrent : public ::testing::Test {
 protected:
  WindowHideIfCurrent() {
    set_ocr_highlight_hider(t.host().app(), [this] {
      ++highlight_hides;
      return ok_status();
    });
  }
  // Folds success and failure into one json value, so a test can compare either with a single
  // equality; a failure becomes an object with an error key.
  json call(const std::string& label, uint64_t version, const char* intent) {
    auto r = t.call("hide_window_if_lifecycle_current",
                    {{"label", label}, {"expectedVersion", version}, {"expectedIntent", intent}});
    return r.ok() ? r.value() : json{{"error", r.error()}};
  }
  void show(const std::string& label) { ASSERT_TRUE(t.fake().show(label, false).ok()); }
  bool visible(const std::string& label) { return t.fake().state(label)->visible; }

  TestHost t;
  int highlight_hides = 0;
};

// Expecting a show can never justify a hide, so the answer is false before the window is looked
// up. That is why a label with no window gives false here and not an error.
TEST_F(WindowHideIfCurrent, ExpectedShowIsFalseAtOnceEvenWithoutAWindow) {
  EXPECT_EQ(call("no-such-window", 0, "show"), json(false));
  EXPECT_EQ(call("capsule", 0, "show"), json(false));
}

// Labels are case-sensitive: the capital T makes this a different, missing window.
TEST_F(WindowHideIfCurrent, MissingWindowFailsAfterTheIntentTest) {
  EXPECT_EQ(call("Translation", 0, "hide"), json({{"error", "Window 'Translation' not found"}}));
}

TEST_F(WindowHideIfCurrent, NeverWrittenWindowMatchesVersionZeroHide) {
  show("capsule");
  EXPECT_EQ(call("capsule", 0, "hide"), json(true));
  EXPECT_FALSE(visible("capsule"));
  EXPECT_EQ(highlight_hides, 1);
}

TEST_F(WindowHideIfCurrent, HidesOnlyTheCurrentHideAndLeavesTheRecordAlone) {
  auto& app = t.host().app();
  // Even steps write a hide and odd steps a show, so the fifth write, version 5, is a hide.
  for (int i = 0; i < 5; ++i) {
    record_window_lifecycle(app, "translation", i % 2 ? WindowLifecycleIntent::Show : WindowLifecycleIntent::Hide);
  }
  ASSERT_EQ(read_window_lifecycle(app, "translation").version, 5u);
  show("translation");
  uint64_t blur = app.state<BlurVersion>().value.load();
  // Version 4 has been overtaken, so the request is stale and the window stays up.
  EXPECT_EQ(call("translation", 4, "hide"), json(false));
  EXPECT_TRUE(visible("translation"));
  EXPECT_EQ(call("translation", 5, "hide"), json(true));
  EXPECT_FALSE(visible("translation"));
  show("translation");
  EXPECT_EQ(call("translation", 5, "hide"), json(true));  // a re-applied hide
  EXPECT_EQ(read_window_lifecycle(app, "translation").version, 5u);
  // The conditional hide writes no record of its own. If it did, the version would move and
  // repeating the same request would fail.
  EXPECT_EQ(app.state<BlurVersion>().value.load(), blur);

  record_window_lifecycle(app, "translation", WindowLifecycleIntent::Show);
  EXPECT_EQ(call("translation", 6, "hide"), json(false));  // newest record is a show
}

TEST_F(WindowHideIfCurrent, MainDoesNotTouchTheHighlightAndHandleFailureIsReported) {
  show("main");
  EXPECT_EQ(call("main", 0, "hide"), json(true));
  EXPECT_EQ(highlight_hides, 0);
  show("main");
  // The hide needs the native handle, so when that lookup fails the error is passed on and the
  // window stays visible.
  t.fake().inject_failure("native_handle", "window has no native window yet");
  EXPECT_EQ(call("main", 0, "hide"), json({{"error", "window has no native window yet"}}));
  EXPECT_TRUE(visible("main"));
}

TEST_F(WindowHideIfCurrent, InvalidArgumentsNeverReachTheWindow) {
  show("capsule");
  // A negative number, a fraction and a numeric string are all refused while the arguments are
  // parsed.
  for (const json& version : {json(-1), json(1.5), json("1")}) {
    auto r = t.call("hide_window_if_lifecycle_current",
                    {{"label", "capsule"}, {"expectedVersion", version}, {"expectedIntent", "hide"}});
    ASSERT_FALSE(r.ok());
    // rfind with position 0 tests for a prefix, so the wording after the colon is left open.
    EXPECT_EQ(r.error().get<std::string>().rfind(
                  "invalid args `expectedVersion` for command `hide_window_if_lifecycle_current`: ", 0),
              0u);
  }
  EXPECT_TRUE(visible("capsule"));
}

}  // namespace
}  // namespace velnor::window
