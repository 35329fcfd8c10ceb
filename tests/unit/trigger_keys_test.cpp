#include "hooks/keyboard/trigger_keys.h"

#include <gtest/gtest.h>

#include "hooks/keyboard/virtual_keys.h"

namespace velnor::hooks {
namespace {

struct ParseCase {
  const char* text;
  std::optional<TriggerSlot> expected;
};

TEST(TriggerKeys, ParsesTheConfiguredTexts) {
  const std::vector<ParseCase> cases = {
      {"Ctrl+Shift+C", TriggerSlot{"Ctrl+Shift+C", 0x43, true, false, true}},
      {"ctrl + c", TriggerSlot{"ctrl + c", 0x43, true, false, false}},
      {"Control+C", TriggerSlot{"Control+C", 0x43, true, false, false}},
      {"CTRL+c", TriggerSlot{"CTRL+c", 0x43, true, false, false}},
      {"f12", TriggerSlot{"f12", 0x7B, false, false, false}},
      {"Ctrl+Shift+F5", TriggerSlot{"Ctrl+Shift+F5", 0x74, true, false, true}},
      {"Alt+Q+W", TriggerSlot{"Alt+Q+W", 0x57, false, true, false}},
      {"Ctrl+7", TriggerSlot{"Ctrl+7", 0x37, true, false, false}},
      {"Alt+PgDn", TriggerSlot{"Alt+PgDn", 0x22, false, true, false}},
      {"backspace", TriggerSlot{"backspace", 0x08, false, false, false}},
      {"Shift+Escape", TriggerSlot{"Shift+Escape", 0x1B, false, false, true}},
      {"F13", std::nullopt},
      {"Ctrl+F13", std::nullopt},
      {"ctrl+", std::nullopt},
      {"ctrl+alt", std::nullopt},
      {"Shift", std::nullopt},
      {"a+win", std::nullopt},
      {"Ctrl+C+Win", std::nullopt},
      {"", std::nullopt},
      {"Ctrl+ä", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_trigger_key(c.text), c.expected) << c.text;
    if (c.expected) {
      EXPECT_LE(c.expected->vk, 0xFFu) << c.text;
    }
  }
}

TEST(TriggerKeys, BuildKeepsOrderAndLeavesOutWhatDoesNotParse) {
  const auto slots = build_trigger_slots({"Ctrl+C", "Ctrl+F13", "Ctrl+X", "Ctrl+A"});
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0].vk, 0x43u);
  EXPECT_EQ(slots[1].vk, 0x58u);
  EXPECT_EQ(slots[2].vk, 0x41u);
  EXPECT_EQ(slots[2].name, "Ctrl+A");
}

TEST(TriggerKeys, SlotsAreAbsentUntilSetAndReplacedWhole) {
  clear_trigger_slots();
  EXPECT_FALSE(trigger_slots().has_value());
  set_trigger_slots(build_trigger_slots({"Ctrl+C"}));
  set_trigger_slots(build_trigger_slots({"F2", "F3"}));
  ASSERT_TRUE(trigger_slots().has_value());
  EXPECT_EQ(trigger_slots()->size(), 2u);
  clear_trigger_slots();
}

TEST(ModifierState, OneFlagPerFamilyAndInjectedKeysDoNotCount) {
  ModifierState state;
  state.on_key(vk::kLControl, true, false);
  state.on_key(vk::kRControl, true, false);
  state.on_key(vk::kLControl, false, false);
  EXPECT_FALSE(state.ctrl());  // the family's flag, not a count of held keys

  state.on_key(vk::kLShift, true, true);
  EXPECT_FALSE(state.shift());
  state.on_key(vk::kRMenu, true, false);
  state.on_key(vk::kLWin, true, false);
  state.on_key('A', true, false);
  EXPECT_EQ(state.flags(), (ModifierFlags{false, false, true}));
  EXPECT_TRUE(state.win());
  EXPECT_EQ(describe(state.flags()), "ctrl=false shift=false alt=true");
}

}  // namespace
}  // namespace velnor::hooks
