// JSON from outside the process nested deeper than the limit is refused
// before a value is built, wherever it is read.
#include "support/json_limits.h"

#include <gtest/gtest.h>

#include "app/bridge/ipc_bridge.h"
#include "shell/deep_link.h"
#include "shell/window_geometry.h"
#include "store/settings_read.h"
#include "store/settings_store.h"
#include "test_env.h"
#include "test_files.h"

namespace velnor {
namespace {

// Builds `depth` opening brackets, the inner text and `depth` closing ones, so nested_arrays(2) is
// "[[1]]". With an empty `inner` the innermost array is empty, which is still valid JSON, and the
// length is exactly 2 * depth.
std::string nested_arrays(size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonLimits, CountsNestingOutsideStrings) {
  struct Case {
    std::string text;
    size_t depth;
  };
  // The first text opens object, array, object, array, hence 4. In the second only the outer array
  // and the object count: the escaped quote does not end its string, so the brackets after it are
  // still text. In the third the backslash is itself escaped, so the next quote does close the
  // string and [[]] adds two levels to the outer one.
  const std::vector<Case> cases = {
      {"1", 0},
      {R"({"a": [1, {"b": []}]})", 4},
      {R"(["[[[[", "\"[[", {"x": "]]]"}])", 2},
      {R"(["\\", [[]]])", 3},
      {nested_arrays(512), 512},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text;
  EXPECT_EQ(json_nesting_depth(nested_arrays(200000)), kMaxJsonDepth + 1);  // stops counting past the limit
}

TEST(JsonLimits, ParsesUpToTheLimitAndRefusesDeeper) {
  // The limit is inclusive: 512 levels parse and 513 is the first depth refused.
  auto at_limit = parse_outside_json(nested_arrays(512));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  auto deeper = parse_outside_json(nested_arrays(513));
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error(), "nesting deeper than 512 levels");
  // This variant folds "too deep" and "malformed" into the same discarded value; a caller that
  // needs the reason has to use parse_outside_json.
  EXPECT_TRUE(parse_outside_json_or_discarded(nested_arrays(100000)).is_discarded());
  EXPECT_TRUE(parse_outside_json_or_discarded("[1,").is_discarded());
  EXPECT_EQ(parse_outside_json_or_discarded(R"({"a":1})"), json({{"a", 1}}));
  EXPECT_FALSE(parse_outside_json("[1,").ok());
}

TEST(JsonLimits, ADeepStoreFileIsMovedAsideLikeACorruptOne) {
  testing::TempProfile profile;
  const auto path = profile.dir() / "settings.json";
  testing::write_file(path, nested_arrays(200000));
  // The load still succeeds and yields an empty object. The number passed in becomes the suffix of
  // the moved file, here "settings.json.corrupt-77", and nothing stays at the old path.
  auto loaded = store::load_store_object(path, json::object(), 77);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, json::object());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(profile.dir() / "settings.json.corrupt-77"));
}

TEST(JsonLimits, PageMessagesAndTheGeometryFileRefuseDeepNesting) {
  auto call = bridge::parse_page_call(R"({"cmd":"x","args":{"v":)" + nested_arrays(100000) + "}}");
  ASSERT_FALSE(call.ok());
  EXPECT_EQ(call.error(), "malformed IPC message: nesting deeper than 512 levels");

  // The geometry reader words its refusal differently from the page bridge, so the test looks for
  // a fragment and not the whole message. The same shape with 100 levels parses below, which shows
  // that the depth is refused and not the extra "other" key.
  auto geometry = geometry::parse_window_state(R"({"other":)" + nested_arrays(200000) + R"(,"windows":{}})");
  ASSERT_FALSE(geometry.ok());
  EXPECT_NE(geometry.error().find("recursion limit exceeded"), std::string::npos) << geometry.error();
  auto shallow = geometry::parse_window_state(R"({"other":)" + nested_arrays(100) + R"(,"windows":{}})");
  EXPECT_TRUE(shallow.ok()) << shallow.error();
}

// The largest inputs each boundary is expected to meet from a hostile or
// broken peer: each gets an error (or, for the deep link, its summary) and
// the process goes on.
TEST(JsonLimits, OversizedOutsideInputsGetClearAnswers) {
  std::string page_message = R"({"cmd":"debug_log","args":{"msg":)";
  // Fills the message up to 1 MiB: the prefix takes 33 bytes and the closing braces 2, so (1048576
  // - 35) / 2 rounds down to 524270 levels and the text is 1048575 bytes long. The rounding can
  // lose one byte, which the size check below allows for.
  const size_t depth = ((size_t{1} << 20) - page_message.size() - 2) / 2;
  page_message += nested_arrays(depth, "") + "}}";
  ASSERT_GE(page_message.size(), (size_t{1} << 20) - 2);
  auto call = bridge::parse_page_call(page_message);
  ASSERT_FALSE(call.ok());
  EXPECT_EQ(call.error(), "malformed IPC message: nesting deeper than 512 levels");

  const std::string state(64 << 10, 's');
  const std::string link = "velnor://auth/callback?state=" + state;
  auto summary = deep_link::summarize_deep_link(1, link);
  ASSERT_TRUE(summary.has_value());
  // The 65536-character state shows up only as its length and hash, so the summary stays short
  // however long the link is.
  EXPECT_EQ(*summary, "#1:host=auth path=/callback state=" + deep_link::length_and_hash(state) +
                          " code_present=false error=-");
  EXPECT_EQ(deep_link::deep_link_args({"velnor", link}), std::vector<std::string>{link});

  testing::TempProfile profile;
  const auto path = profile.dir() / "settings.json";
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  objects += "1" + std::string(100000, '}');
  testing::write_file(path, objects);
  // This read has to come first: it reports the error and leaves the file in place, while
  // load_store_object below moves it aside.
  auto read = settings::load_store_file(path);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "invalid JSON in " + path.string());
  auto loaded = store::load_store_object(path, json::object(), 5);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, json::object());
  EXPECT_TRUE(std::filesystem::exists(profile.dir() / "settings.json.corrupt-5"));
}

}  // namespace
}  // namespace velnor
