// Global shortcuts: accelerator strings, and the "global-shortcut" shell
// service on the key-grab double (ownership, conflicts, events).
#include "services/global_shortcut_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/fake/fake_global_keys.h"
#include "services/accelerator.h"
#include "shell_call_helper.h"
#include "test_env.h"

namespace velnor::services {
namespace {

using platform::KeyChord;
using platform::kModAlt;
using platform::kModCtrl;
using platform::kModShift;
using platform::kModSuper;

// Checks how shortcut text becomes a KeyChord and how GlobalShortcutService turns registrations
// into key grabs and window events. The parser is tested alone with tables. The service runs on
// FakeGlobalKeys, where press and release play the keyboard and grabbed() lists the chords held.
// Its tests send commands through ok and refusal, then compare the grabs and the events the host
// emitted.
TEST(AcceleratorTest, ReadsModifiersAndKeys) {
  struct Case {
    std::string text;
    KeyChord chord;
  };
  // Letter case and spaces around the parts do not matter, and modifiers are optional: F13 alone
  // has mask 0. Cmd and Meta both mean Super, yet CommandOrControl means Ctrl. Keys come out under
  // their X keysym names, so PageDown becomes Next. In "Ctrl++" the first plus separates and the
  // second is the key.
  const Case cases[] = {
      {"CommandOrControl+Shift+D", {kModCtrl | kModShift, "d"}},
      {"cmdorctrl+d", {kModCtrl, "d"}},
      {"Control+Alt+Delete", {kModCtrl | kModAlt, "Delete"}},
      {"Option+Super+F24", {kModAlt | kModSuper, "F24"}},
      {"Meta+Space", {kModSuper, "space"}},
      {"Cmd+Enter", {kModSuper, "Return"}},
      {"Ctrl+Esc", {kModCtrl, "Escape"}},
      {"Shift+ArrowUp", {kModShift, "Up"}},
      {"Alt+PageDown", {kModAlt, "Next"}},
      {"Ctrl+Backquote", {kModCtrl, "grave"}},
      {"Ctrl+,", {kModCtrl, "comma"}},
      {"Ctrl+BracketRight", {kModCtrl, "bracketright"}},
      {"Ctrl+Quote", {kModCtrl, "apostrophe"}},
      {"Ctrl+Numpad7", {kModCtrl, "KP_7"}},
      {"Ctrl+NumpadAdd", {kModCtrl, "KP_Add"}},
      {"Ctrl+KeyQ", {kModCtrl, "q"}},
      {"Alt+Digit3", {kModAlt, "3"}},
      {"Ctrl++", {kModCtrl, "plus"}},
      {" Ctrl + Shift + 5 ", {kModCtrl | kModShift, "5"}},
      {"F13", {0, "F13"}},
      {"MediaPlayPause", {0, "XF86AudioPlay"}},
  };
  for (const auto& c : cases) {
    auto chord = parse_accelerator(c.text);
    ASSERT_TRUE(chord) << c.text << ": " << chord.error();
    EXPECT_EQ(*chord, c.chord) << c.text;
  }
}

TEST(AcceleratorTest, ExplainsWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A single plus at the end leaves an empty part, unlike "Ctrl++" in the table above. A word that
  // is no known modifier is reported as an unknown key, as Hyper is. F24 is accepted above, so F25
  // is the first function key past the range.
  const Case cases[] = {
      {"", "shortcut \"\" has no key"},
      {"Ctrl+Shift", "shortcut \"Ctrl+Shift\" has no key"},
      {"Ctrl+A+B", "shortcut \"Ctrl+A+B\" has more than one key"},
      {"Ctrl+", "shortcut \"Ctrl+\" has an empty part"},
      {"Ctrl++A", "shortcut \"Ctrl++A\" has an empty part"},
      {"Ctrl+Hyper+A", "unknown key \"Hyper\" in shortcut \"Ctrl+Hyper+A\""},
      {"Ctrl+F25", "unknown key \"F25\" in shortcut \"Ctrl+F25\""},
      {"Ctrl+MB4", "unknown key \"MB4\" in shortcut \"Ctrl+MB4\""},
  };
  for (const auto& c : cases) {
    auto chord = parse_accelerator(c.text);
    ASSERT_FALSE(chord) << c.text;
    EXPECT_EQ(chord.error(), c.error);
  }
}

class GlobalShortcutServiceTest : public ::testing::Test, protected testing::ServiceCaller {
 protected:
  testing::TempProfile profile;
  testing::TestHost t;
  platform::FakeGlobalKeys keys;
  // Declared last because it is built from the host's app and from keys: it is created after both
  // and destroyed before them.
  GlobalShortcutService service{t.host().app(), keys};

  app::ShellService& target() override { return service; }
};

TEST_F(GlobalShortcutServiceTest, PressesReachTheRegisteringWindowUnderItsSpelling) {
  ok("register", {{"shortcuts", {"CommandOrControl+Shift+D"}}}, "main");
  ok("register", {{"shortcut", "Alt+Space"}}, "translation");
  EXPECT_EQ(keys.grabbed().size(), 2u);
  // Lookup compares chords and not spelling, so this finds the shortcut registered as
  // CommandOrControl+Shift+D.
  EXPECT_EQ(ok("is_registered", {{"shortcut", "ctrl+shift+d"}}), json(true));
  EXPECT_EQ(ok("is_registered", {{"shortcut", "Ctrl+D"}}), json(false));

  ASSERT_TRUE(keys.press({kModCtrl | kModShift, "d"}));
  ASSERT_TRUE(keys.release({kModCtrl | kModShift, "d"}));
  ASSERT_TRUE(keys.press({kModAlt, "space"}));
  // Held to the end of the test, because sent refers to the shared list itself and not to a copy.
  std::lock_guard lock(t.events().mutex);
  const auto& sent = t.events().emitted;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, std::optional<std::string>("main"));
  EXPECT_EQ(sent[0].event, "global-shortcut://event");
  // The press named only a chord, yet the payload repeats the text used at registration, so the
  // service must remember the spelling along with the window.
  EXPECT_EQ(sent[0].payload, json({{"shortcut", "CommandOrControl+Shift+D"}, {"state", "Pressed"}}));
  EXPECT_EQ(sent[1].payload, json({{"shortcut", "CommandOrControl+Shift+D"}, {"state", "Released"}}));
  EXPECT_EQ(sent[2].target, std::optional<std::string>("translation"));
  EXPECT_EQ(sent[2].payload, json({{"shortcut", "Alt+Space"}, {"state", "Pressed"}}));
}

TEST_F(GlobalShortcutServiceTest, RegistrationIsAllOrNothing) {
  ok("register_all", {{"shortcuts", {"Ctrl+1"}}});
  // Ctrl+3 now belongs to another application, while Ctrl+1 is held by the service itself. The two
  // conflicts give different messages.
  keys.take_by_other({kModCtrl, "3"});
  struct Case {
    json shortcuts;
    std::string error;
  };
  // Each row starts with a usable Ctrl+2 and fails on its second shortcut, so afterwards only the
  // earlier Ctrl+1 may be held. Control+1 clashes because it is the same chord as Ctrl+1, and the
  // message quotes the new spelling. In the second row the clash lies within the one request.
  const Case cases[] = {
      {{"Ctrl+2", "Control+1"}, "shortcut \"Control+1\" is already registered"},
      {{"Ctrl+2", "Ctrl+2"}, "shortcut \"Ctrl+2\" is already registered"},
      {{"Ctrl+2", "Ctrl+3"}, "shortcut \"Ctrl+3\" is already registered by another application"},
      {{"Ctrl+2", "Ctrl+Nope"}, "unknown key \"Nope\" in shortcut \"Ctrl+Nope\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal("register_all", {{"shortcuts", c.shortcuts}}), c.error);
    EXPECT_EQ(keys.grabbed(), (std::set<KeyChord>{{kModCtrl, "1"}})) << c.shortcuts.dump();
    // The rows share one service, so a Ctrl+2 left behind would also change the outcome of the
    // next row.
    EXPECT_EQ(ok("is_registered", {{"shortcut", "Ctrl+2"}}), json(false));
  }
  EXPECT_EQ(refusal("register", json::object()),
            "invalid args `shortcuts` for command `plugin:global-shortcut|register`: missing required key shortcuts");
}

TEST_F(GlobalShortcutServiceTest, UnregisterReleasesTheGrab) {
  ok("register", {{"shortcuts", {"Ctrl+1", "Ctrl+2", "Ctrl+3"}}});
  // Removal goes by chord as well, so control+1 releases Ctrl+1. The shortcut that was never
  // registered is passed over without an error, which leaves two of the three grabs.
  ok("unregister", {{"shortcuts", {"control+1", "Ctrl+9"}}});  // Ctrl+9 was never registered
  EXPECT_EQ(keys.grabbed().size(), 2u);
  EXPECT_FALSE(keys.press({kModCtrl, "1"}));
  ok("register", {{"shortcut", "Ctrl+1"}}, "translation");  // free again, for any window
  // No window is named here, and the shortcut that translation registered is removed along with
  // the rest.
  ok("unregister_all");
  EXPECT_TRUE(keys.grabbed().empty());
  EXPECT_EQ(ok("is_registered", {{"shortcut", "Ctrl+2"}}), json(false));
  // Malformed text is refused with the parser's message and not answered with false.
  EXPECT_EQ(refusal("is_registered", {{"shortcut", "Ctrl+"}}), "shortcut \"Ctrl+\" has an empty part");
}

}  // namespace
}  // namespace velnor::services
