// The text under a point from the accessibility tree, on the platform
// double: the word and selection there, the session probe's choice among its
// points, and password fields that are never read.
#include <gtest/gtest.h>

#include "commands/clipboard/capture_checks.h"
#include "commands/clipboard/point_probe.h"
#include "platform/fake/fake_platform.h"

namespace velnor::clipboard {
namespace {

using platform::FakeAccessibility;
using platform::Point;

constexpr uint32_t kEditorPid = 4242;

// Builds one accessible area for the double. By default it is a text surface of the editor
// process, so a case spells out just what differs from that.
FakeAccessibility::Region region(platform::Rect bounds, std::vector<std::string> roles,
                                 std::optional<std::string> selection, std::optional<std::string> word,
                                 uint32_t pid = kEditorPid, bool text_surface = true) {
  FakeAccessibility::Region r;
  r.bounds = bounds;
  r.text.pid = pid;
  r.text.roles = std::move(roles);
  r.text.text_surface = text_surface;
  // Has to come before the word is moved away below. The spaces and the line break around the text
  // are there to show that the reader trims them.
  r.text.line = word ? std::optional<std::string>("  a line with " + *word + "\n") : std::nullopt;
  r.text.selection = std::move(selection);
  r.text.word = std::move(word);
  return r;
}

TEST(PointProbeTest, MaskAndWordEdges) {
  // A mask needs at least one mask character and, beside blanks and zero-width characters, nothing
  // else. One ordinary letter is enough to make it plain text, and blanks alone are no mask.
  const std::pair<const char*, bool> masks[] = {
      {"\u25CF\u25CF\u25CF\u25CF", true}, {"  \u2022\u2022\u2022 ", true}, {"****", true},
      {"\u25CF\u200B\u25CF", true},       {"pass\u25CF", false},          {"a * b", false},
      {"", false},                         {"   ", false},
  };
  for (const auto& [text, masked] : masks) EXPECT_EQ(masked_text(text), masked) << text;
  // A mask is dropped altogether, while ordinary text that happens to contain a star is just
  // trimmed.
  EXPECT_EQ(clean_captured_text("\u25CF\u25CF\u25CF"), std::nullopt);
  EXPECT_EQ(clean_captured_text(" 5 * 3 "), "5 * 3");

  // Punctuation and blanks go from both ends but stay inside the word, so "e.g" and "don't"
  // survive. If nothing is left there is no word, rather than an empty one.
  const std::pair<const char*, std::optional<std::string>> words[] = {
      {"world. ", "world"}, {"\u201Cquoted\u201D", "quoted"}, {"e.g", "e.g"}, {"don't", "don't"},
      {"(x)", "x"},         {" \n", std::nullopt},             {"...", std::nullopt}, {"\u4E16\u754C\u3002", "\u4E16\u754C"},
  };
  for (const auto& [word, bare] : words) EXPECT_EQ(bare_word(word), bare) << word;
}

TEST(PointProbeTest, TextAtPointAnswersTheSelectionElseTheWord) {
  platform::FakePlatform fake;
  auto& tree = fake.accessibility();
  // The areas lie below one another without overlapping, so each point in the table hits one of
  // them or none.
  tree.add_region(region({0, 0, 400, 300}, {"text", "scroll pane", "frame"}, std::nullopt, "world."));
  tree.add_region(region({0, 300, 400, 100}, {"text"}, "  brave new ", "brave"));
  // This entry is known by its role and the next one by its masked selection alone, since its role
  // is plain "text". Either sign is enough.
  tree.add_region(region({0, 400, 400, 40}, {"password text", "filler"}, std::nullopt, "\u25CF\u25CF\u25CF"));
  tree.add_region(region({0, 440, 400, 40}, {"text"}, "\u25CF\u25CF\u25CF", std::nullopt));
  tree.add_region(region({0, 480, 400, 40}, {"push button"}, std::nullopt, std::nullopt, kEditorPid, false));
  auto p = fake.platform();

  struct Case {
    Point at;
    // The text is the trimmed selection or, without one, the bare word. The word is reported
    // beside it even when the selection wins.
    std::optional<std::string> text;
    std::optional<std::string> word;
    bool text_surface;
    bool password;
  } cases[] = {
      {{100, 100}, "world", "world", true, false},         // no selection: the word under the pointer
      {{100, 350}, "brave new", "brave", true, false},     // the selection wins
      {{100, 420}, std::nullopt, std::nullopt, true, true},  // a password entry by its role
      {{100, 460}, std::nullopt, std::nullopt, true, true},  // a password entry by its mask
      {{100, 500}, std::nullopt, std::nullopt, false, false},
      {{900, 900}, std::nullopt, std::nullopt, false, false},  // nothing accessible there
  };
  for (const auto& c : cases) {
    auto at = read_text_at_point(p, c.at);
    const std::string where = std::to_string(c.at.x) + "," + std::to_string(c.at.y);
    EXPECT_EQ(at.text, c.text) << where;
    EXPECT_EQ(at.word, c.word) << where;
    EXPECT_EQ(at.text_surface, c.text_surface) << where;
    EXPECT_EQ(at.password, c.password) << where;
    // The line would give away the content just as the word does, so it has to be missing too.
    if (c.password) EXPECT_EQ(at.line, std::nullopt) << where;
  }
  // The line is trimmed but keeps its full stop, which the word "world" has lost.
  EXPECT_EQ(read_text_at_point(p, {100, 100}).line, "a line with world.");
  EXPECT_EQ(to_json(read_text_at_point(p, {100, 100}))["roles"], json({"text", "scroll pane", "frame"}));

  // Takes effect on the platform object made earlier, which still reads from this same tree. A
  // tree that hangs gives no text, like a point with nothing under it.
  tree.set_hung(true);
  EXPECT_EQ(read_text_at_point(p, {100, 100}).text, std::nullopt);
  // A copy, so that p keeps its accessibility interface. Without one the read gives an empty
  // answer.
  platform::Platform without = p;
  without.accessibility = nullptr;
  EXPECT_FALSE(read_text_at_point(without, {100, 100}).text_surface);
}

// The points are tried in order until one settles the matter. Another process, a list item or a
// place without a text interface sends the probe on. A text surface of the source ends it even
// without a selection, and so does a password field, so neither the word there nor a selection at
// a later point is taken instead.
TEST(PointProbeTest, SessionProbeTakesTheFirstPointThatAnswers) {
  constexpr uint32_t kOtherPid = 5151;
  struct Case {
    const char* name;
    std::vector<FakeAccessibility::Region> regions;
    std::optional<std::string> text;
    bool text_surface;
    bool password;
    // How many points were really asked. The list below has four with one repeated, so a probe
    // that finds nothing stops at 3.
    size_t probes;
  } cases[] = {
      {"selection at the release point",
       {region({0, 0, 50, 50}, {"text"}, "brave new", "brave")}, "brave new", true, false, 1},
      {"a text without selection ends the probe",
       {region({0, 0, 50, 50}, {"text"}, std::nullopt, "brave"), region({50, 0, 50, 50}, {"text"}, "x", "x")},
       std::nullopt, true, false, 1},
      {"another process is passed over",
       {region({0, 0, 50, 50}, {"text"}, "theirs", "t", kOtherPid), region({50, 0, 50, 50}, {"text"}, "mine", "m")},
       "mine", true, false, 2},
      {"a list item of the source is passed over",
       {region({0, 0, 50, 50}, {"label", "list item", "list"}, "entry", "e"),
        region({50, 0, 50, 50}, {"text"}, "body", "b")},
       "body", true, false, 2},
      {"no text interface anywhere",
       {region({0, 0, 50, 50}, {"push button"}, std::nullopt, std::nullopt, kEditorPid, false)},
       std::nullopt, false, false, 3},
      {"a password field ends the probe",
       {region({0, 0, 50, 50}, {"password text"}, std::nullopt, std::nullopt),
        region({50, 0, 50, 50}, {"text"}, "body", "b")},
       std::nullopt, true, true, 1},
  };
  // Release, cursor (the release again: probed once) and anchor.
  const std::vector<Point> points = {{10, 10}, {10, 10}, {60, 10}, {110, 10}};
  for (const auto& c : cases) {
    // A new double for each case, as the count of probed points would otherwise carry over from
    // the case before.
    platform::FakePlatform fake;
    for (auto it = c.regions.rbegin(); it != c.regions.rend(); ++it) fake.accessibility().add_region(*it);
    auto p = fake.platform();
    // The process the selection is expected from; areas built without a process id of their own
    // belong to it.
    auto read = read_point_selection(p, points, kEditorPid);
    EXPECT_EQ(read.read.text, c.text) << c.name;
    EXPECT_EQ(read.read.text_surface, c.text_surface) << c.name;
    EXPECT_EQ(read.password, c.password) << c.name;
    EXPECT_EQ(fake.accessibility().probed().size(), c.probes) << c.name;
  }
  // Without an expected process every process counts.
  platform::FakePlatform fake;
  fake.accessibility().add_region(region({0, 0, 50, 50}, {"text"}, "theirs", "t", kOtherPid));
  auto p = fake.platform();
  // The same foreign area that the table above passed over now answers, at the first point.
  EXPECT_EQ(read_point_selection(p, points, std::nullopt).read.text, "theirs");
}

}  // namespace
}  // namespace velnor::clipboard
