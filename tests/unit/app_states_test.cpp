/*
 * Checks what a freshly built test host contains: the order in which its application states are
 * registered, and the first entry of the local command catalogue. Both tests read the states back
 * through the host's app handle, by name for the order and by type for the values. The order is
 * compared as a fixed list, so adding, removing or moving a state means changing the expected
 * names too.
 */
#include "app_states.h"

#include <gtest/gtest.h>

#include "commands/bus/command_bus_states.h"
#include "commands/window/window_states.h"
#include "test_env.h"

namespace velnor {
namespace {

TEST(AppStates, SixteenStatesInTheirOrder) {
  testing::TestHost t;
  const std::vector<std::string> expected = {
      "RuntimeLogState",          "ExtensionAudioMediaState", "ClientSqliteState",     "TranslationPinned",
      "BlurVersion",              "WindowLifecycleStateMap",  "CommandBusAuthState",   "LocalCommandCatalogState",
      "OcrPinned",                "OcrAutoHide",              "OcrBlurVersion",        "OcrIdleDestroyVersion",
      "PendingScreenshotState",   "OverlayCleanupState",      "OcrIdleCleanupState",   "ExtensionHttpFallbackState"};
  auto order = t.host().app().states().order();
  // Stops the test before the iterators below step 16 places into a list that may be shorter.
  ASSERT_GE(order.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 16), expected);
  // Text recognition's working states come after them.
  EXPECT_EQ(std::vector<std::string>(order.begin() + 16, order.end()),
            (std::vector<std::string>{"OcrEngineState", "OcrWindowHandlerState", "OcrPlacementState", "ParagraphPrecaptureState",
                                      "HighlightState"}));
  EXPECT_FALSE(t.host().app().state<window::TranslationPinned>().pinned);
  EXPECT_EQ(t.host().app().state<window::BlurVersion>().value, 0u);
}

TEST(AppStates, CatalogueStartsWithTheNativeEntryStampedNow) {
  // The scenario sets the clock, which makes the catalogue's update time predictable: the same
  // millisecond value is expected at the end.
  testing::TestHost t(json{{"nowMs", 1700000001234}});
  auto& catalog = t.host().app().state<bus::LocalCommandCatalogState>();
  ASSERT_EQ(catalog.commands->size(), 1u);
  const json entry = bus::to_json(catalog.commands->front());
  EXPECT_EQ(entry["id"], "debug.nativeWindowLiveness");
  // Comparing the whole dumped text also catches extra keys. The schema lists no properties and
  // forbids additional ones, so the command takes an empty object.
  EXPECT_EQ(entry["argsSchema"].dump(), R"({"additionalProperties":false,"type":"object"})");
  EXPECT_EQ(entry["timeoutMs"], 5000);
  EXPECT_EQ(catalog.commands_updated_at_ms->load(), 1700000001234u);
}

}  // namespace
}  // namespace velnor
