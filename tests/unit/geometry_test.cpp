// The window-geometry file: its format, saving, restoring, the debounced
// save, and overlapping saves.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "test_env.h"
#include "test_files.h"
#include "shell/window_geometry.h"

namespace velnor::geometry {
namespace {

namespace fs = std::filesystem;
using velnor::testing::read_file;
using velnor::testing::write_file;

// Follows the stored window state from text to disk: parsing and serializing literal strings
// first, then saving, restoring and tracking a window on a TestHost. Each test that touches the
// disk creates a TempProfile before its hosts and looks at config/.window-state.json under it, so
// hosts built one after another share that file. Time belongs to the fake: advance moves the
// clock, and run_pending then lets due work run.
const char* kEntry = R"({"x":1,"y":2,"width":3,"height":4,"maximized":false})";

TEST(GeometryTest, ReadsOnlyWellFormedFiles) {
  struct Case {
    std::string text;
    std::string error_prefix;  // empty: readable
  };
  // Unknown keys such as "fullscreen" and "extra" are skipped, whereas a repeated or missing known
  // field is an error. When several fields are missing, the first is named: an entry with only y
  // reports x. Position is signed and size unsigned, so a width of -5 fails, and 2147483648 is one
  // more than an i32 can hold. Only whitespace may follow the closing brace.
  const Case cases[] = {
      {R"({"windows":{}})", ""},
      {std::string(R"({"windows":{"main":)") + kEntry + "}} \n\t\r", ""},
      {R"({"windows":{"main":{"fullscreen":true,"x":1,"y":2,"width":3,"height":4,"maximized":true}},"extra":[1,{"a":null}]})", ""},
      {R"({})", "missing field `windows`"},
      {R"({"windows":{},"windows":{}})", "duplicate field `windows`"},
      {R"({"windows":{"main":{"x":1,"y":2,"width":3,"height":4}}})", "missing field `maximized`"},
      {R"({"windows":{"main":{"y":2}}})", "missing field `x`"},
      {R"({"windows":{"main":{"x":1,"x":1,"y":2,"width":3,"height":4,"maximized":false}}})", "duplicate field `x`"},
      {R"({"windows":{"main":{"x":1,"y":2,"width":-5,"height":4,"maximized":false}}})", "invalid value: integer `-5`, expected u32"},
      {R"({"windows":{"main":{"x":1.5,"y":2,"width":3,"height":4,"maximized":false}}})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"windows":{"main":{"x":2147483648,"y":2,"width":3,"height":4,"maximized":false}}})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"windows":{"main":{"x":1,"y":2,"width":3,"height":4,"maximized":"no"}}})", "invalid type: string, expected a boolean"},
      {std::string(R"({"windows":{}} x)"), "trailing characters"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_window_state(c.text);
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(parsed) << c.text << ": " << (parsed ? "" : parsed.error());
    } else {
      ASSERT_FALSE(parsed) << c.text;
      // Searching with rfind from position 0 can match only at the very start, which makes this a
      // prefix test. The line number after " at line " is left unchecked.
      EXPECT_EQ(parsed.error().rfind(c.error_prefix + " at line ", 0), 0u) << parsed.error();
    }
  }
  // A repeated window label, unlike a repeated field, is accepted and the last entry wins, so main
  // ends up with the nines and not with the values of kEntry.
  auto twice = parse_window_state(std::string(R"({"windows":{"main":)") + kEntry + R"(,"main":{"x":9,"y":9,"width":9,"height":9,"maximized":true}}})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->windows["main"], (WindowStateEntry{9, 9, 9, 9, true}));
}

TEST(GeometryTest, WritesTwoSpacePrettyJsonInLabelOrder) {
  WindowStateFile file;
  // Added before main on purpose: the expected text has main first, so the order comes from the
  // labels and not from insertion.
  file.windows["translation"] = {-10, 20, 400, 600, false};
  file.windows["main"] = {1, 2, 1000, 800, true};
  EXPECT_EQ(serialize_window_state(file),
            "{\n  \"windows\": {\n    \"main\": {\n      \"x\": 1,\n      \"y\": 2,\n      \"width\": 1000,\n"
            "      \"height\": 800,\n      \"maximized\": true\n    },\n    \"translation\": {\n      \"x\": -10,\n"
            "      \"y\": 20,\n      \"width\": 400,\n      \"height\": 600,\n      \"maximized\": false\n    }\n  }\n}");
  EXPECT_EQ(serialize_window_state({}), "{\n  \"windows\": {}\n}");
}

// Starting state for a TestHost: one hidden window, main, at the given place and 1000 by 800 in
// size. Later checks rely on that size to tell a saved or untouched window from a restored one.
json main_at(int32_t x, int32_t y) {
  return {{"windows", {{"main", {{"x", x}, {"y", y}, {"width", 1000}, {"height", 800}, {"visible", false}}}}}};
}

TEST(GeometryTest, SaveKeepsOtherLabelsAndRestorePutsMainBack) {
  testing::TempProfile profile;
  auto path = profile.root() / "config" / ".window-state.json";
  // The file already holds another window's entry with an extra key, so the save has to merge with
  // it instead of starting afresh.
  write_file(path, R"({"windows":{"translation":{"x":5,"y":6,"width":7,"height":8,"maximized":false,"fullscreen":1}}})");
  {
    // This host is gone before the restarted one is built, so only the file can carry the position
    // across.
    testing::TestHost host(main_at(120, 80));
    ASSERT_TRUE(host.call("save_window_state"));
  }
  auto saved = parse_window_state(read_file(path));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->windows["main"], (WindowStateEntry{120, 80, 1000, 800, false}));
  EXPECT_EQ(saved->windows["translation"], (WindowStateEntry{5, 6, 7, 8, false}));
  // The extra key did not stop the file from being read, but the rewrite keeps just the known
  // fields.
  EXPECT_EQ(read_file(path).find("fullscreen"), std::string::npos);

  testing::TestHost restarted(main_at(0, 0));  // a new run starts at the default place
  restore_owner_window_state(restarted.host().app());
  auto s = restarted.fake().state("main");
  EXPECT_EQ(s->frame.x, 120);
  EXPECT_EQ(s->frame.y, 80);
}

TEST(GeometryTest, SaveEdgeCases) {
  testing::TempProfile profile;
  auto path = profile.root() / "config" / ".window-state.json";
  {
    testing::TestHost host(main_at(1, 1));
    host.fake().minimize("main");
    ASSERT_TRUE(save_owner_window_state(host.host().app()));
    EXPECT_FALSE(fs::exists(path));  // minimised: file untouched
  }
  {
    // The main entry lacks most of its fields, which makes the file unreadable. That does not fail
    // the save: the old text is discarded, and the one entry counted below is the new main.
    write_file(path, R"({"windows":{"main":{"x":1}},"translation":1})");
    testing::TestHost host(main_at(3, 4));
    ASSERT_TRUE(save_owner_window_state(host.host().app()));
    EXPECT_EQ(parse_window_state(read_file(path))->windows.size(), 1u);  // malformed: replaced
  }
  {
    testing::TestHost host(main_at(3, 4));
    (void)host.fake().destroy("main");
    EXPECT_EQ(host.call("save_window_state").error(), json("main window not found"));
  }
  {
    // The variables are removed before the host is built and stay so until it is destroyed, since
    // locals go in reverse order. With all three gone the save must return an error, and the
    // message names LOCALAPPDATA.
    testing::ScopedEnv none("LOCALAPPDATA", std::nullopt);
    testing::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
    testing::ScopedEnv no_home("HOME", std::nullopt);
    testing::TestHost host(main_at(3, 4));
    EXPECT_EQ(save_owner_window_state(host.host().app()).error(), "LOCALAPPDATA is not set");
  }
}

TEST(GeometryTest, RestoreAppliesMaximizedAndStopsAtTheFirstFailure) {
  testing::TempProfile profile;
  auto path = profile.root() / "config" / ".window-state.json";
  write_file(path, R"({"windows":{"main":{"x":-3000,"y":10,"width":900,"height":700,"maximized":true}}})");
  {
    testing::TestHost host(main_at(0, 0));
    restore_owner_window_state(host.host().app());
    auto s = host.fake().state("main");
    EXPECT_EQ(s->frame.x, -3000);  // applied as stored, even off every monitor
    EXPECT_EQ(s->frame.width, 900);
    EXPECT_TRUE(s->maximized);
  }
  {
    testing::TestHost host(main_at(0, 0));
    // A failing resize shows the order of the steps. The position was already applied, so x is
    // -3000, while the width keeps its starting 1000 and maximizing is not reached.
    host.fake().inject_failure("set_size", "nope");
    restore_owner_window_state(host.host().app());
    auto s = host.fake().state("main");
    EXPECT_EQ(s->frame.x, -3000);
    EXPECT_EQ(s->frame.width, 1000);
    EXPECT_FALSE(s->maximized);
  }
}

TEST(GeometryTest, MovesAreSavedOnce250MsAfterTheLastOne) {
  testing::TempProfile profile;
  auto path = profile.root() / "config" / ".window-state.json";
  testing::TestHost host(main_at(0, 0));
  track_main_window_state(host.host().app());
  // Each pass moves the clock by 100 ms, less than the 250 ms wait, and the next move starts the
  // wait again. After five passes 500 ms have gone by in total and there is still no file.
  for (int i = 1; i <= 5; ++i) {
    (void)host.fake().set_position("main", {i * 10, 0});
    host.fake().fire_window_event({"main", platform::WindowEventKind::Moved, {i * 10, 0}});
    host.fake().advance(100);
    host.ui().run_pending();
    EXPECT_FALSE(fs::exists(path)) << "move " << i;
  }
  // The last pass already spent 100 ms after the fifth move, so 149 more make 249, just short of
  // the limit. The single millisecond below completes the 250.
  host.fake().advance(149);
  host.ui().run_pending();
  EXPECT_FALSE(fs::exists(path));
  host.fake().advance(1);
  host.ui().run_pending();
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(parse_window_state(read_file(path))->windows["main"].x, 50);

  (void)host.fake().set_position("main", {77, 0});
  // This event carries no position, so the 77 must come from the window itself. Neither advance
  // nor run_pending follows, so the save has to finish while the event is being handled.
  host.fake().fire_window_event({"main", platform::WindowEventKind::CloseRequested});
  EXPECT_EQ(parse_window_state(read_file(path))->windows["main"].x, 77);  // at once on close
}

TEST(GeometryTest, OverlappingSavesNeverTearTheFile) {
  testing::TempProfile profile;
  auto path = profile.root() / "config" / ".window-state.json";
  write_file(path, R"({"windows":{"translation":{"x":5,"y":6,"width":7,"height":8,"maximized":false}}})");
  testing::TestHost host(main_at(10, 20));
  std::vector<std::thread> savers;
  std::atomic<int> failures{0};
  for (int i = 0; i < 100; ++i) {
    savers.emplace_back([&] {
      if (!save_owner_window_state(host.host().app())) ++failures;
    });
  }
  // The threads use host and failures by reference, so all of them must end before the count is
  // read and before those locals go away.
  for (auto& t : savers) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto file = parse_window_state(read_file(path));
  ASSERT_TRUE(file) << file.error();
  // Every save rewrites the whole file, so the translation entry written at the start must survive
  // all hundred of them alongside main.
  EXPECT_EQ(file->windows.size(), 2u);
  EXPECT_EQ(file->windows["main"], (WindowStateEntry{10, 20, 1000, 800, false}));
  // A finished save may leave no file with ".tmp-" in its name next to the real one.
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace velnor::geometry
