/*
 * Covers the commands that pin the translation and OCR windows, switch OCR auto-hide and set a
 * window topmost. A pin goes into the app's state and into settings.json, and load_window_pins
 * brings it back into a new host over the same profile. The tests look at both ends: the file's
 * content after a command, and the state after a load from a prepared file. Others follow the two
 * blur counters, which some of these commands move.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/ocr/ocr_states.h"
#include "commands/window/window_pins.h"
#include "commands/window/window_states.h"
#include "paths/storage_layout.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using testing::TempProfile;
using testing::TestHost;

// Looked up on each call, so it follows the profile in force at that moment; a TempProfile has to
// be set up first.
std::filesystem::path settings_path() { return storage::client_store_file_path("settings.json").value(); }

json read_settings() {
  std::ifstream in(settings_path());
  return json::parse(in);
}

void write_settings(const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // host reads it. Earlier content is replaced.
  std::ofstream(settings_path()) << text;
}

// A new process over the same profile: states start over, then pins load.
struct Restart {
  TestHost t;
  Restart() { load_window_pins(t.host().app()); }
};

TEST(WindowPins, PinsSurviveARestartAndAutoHideDoesNot) {
  TempProfile profile;
  // The OCR pin gets the opposite value, so mixed-up keys would show. The second round starts from
  // the file of the first, which tests both directions of overwriting.
  for (bool pinned : {true, false}) {
    {
      // The inner scope ends this host before Restart builds the next one, so nothing but the file
      // can carry the pins over.
      TestHost t;
      EXPECT_EQ(t.call("set_translation_pinned", {{"pinned", pinned}}).value(), json(nullptr));
      EXPECT_EQ(t.call("set_ocr_pinned", {{"pinned", !pinned}}).value(), json(nullptr));
      EXPECT_EQ(t.call("set_ocr_auto_hide", {{"enabled", true}}).value(), json(nullptr));
      EXPECT_EQ(t.call("get_translation_pinned").value(), json(pinned));
    }
    EXPECT_EQ(read_settings()["translationPinned"], json(pinned));
    EXPECT_EQ(read_settings()["ocrPinned"], json(!pinned));
    EXPECT_FALSE(read_settings().contains("ocrAutoHide"));
    Restart r;
    EXPECT_EQ(r.t.call("get_translation_pinned").value(), json(pinned));
    EXPECT_EQ(r.t.call("get_ocr_pinned").value(), json(!pinned));
    // Auto-hide was switched on above but never saved, so the new host starts with it off.
    EXPECT_FALSE(r.t.host().app().state<ocr::OcrAutoHide>().enabled);
  }
}

TEST(WindowPins, SavingKeepsTheWebUisKeysAsPlainBooleans) {
  TempProfile profile;
  write_settings(R"({"app.themeMode":{"__velnorStoreEnvelope":1,"value":"dark"},"__revision":3})");
  TestHost t;
  ASSERT_TRUE(t.call("set_translation_pinned", {{"pinned", true}}).ok());
  json file = read_settings();
  // The pin is stored bare, without the envelope that the neighbouring key uses, and saving leaves
  // that key and the revision as they were.
  EXPECT_EQ(file["translationPinned"], json(true));
  EXPECT_EQ(file["app.themeMode"]["value"], "dark");
  EXPECT_EQ(file["__revision"], 3);
}

TEST(WindowPins, OnlyThePlainBooleanTrueIsAPin) {
  // Its mutationId and revision match the __lastMutation written below; those of the second
  // envelope do not. Both hold true inside, yet neither counts as a pin.
  const char* committed_envelope =
      R"({"__velnorStoreEnvelope":1,"deleted":false,"mutationId":"m1","mutationKeys":["translationPinned"],"revision":1,"value":true})";
  const char* uncommitted_envelope =
      R"({"__velnorStoreEnvelope":1,"deleted":false,"mutationId":"m2","mutationKeys":["translationPinned"],"revision":9,"value":true})";
  const std::string stored[] = {"\"true\"", "1", committed_envelope, uncommitted_envelope, "null", "false"};
  for (const auto& value : stored) {
    TempProfile profile;
    write_settings(std::string(R"({"__revision":1,"__lastMutation":{"__velnorStoreMutation":1,"keys":["translationPinned"],"mutationId":"m1","revision":1},"translationPinned":)") +
                   value + "}");
    Restart r;
    EXPECT_EQ(r.t.call("get_translation_pinned").value(), json(false)) << value;
  }
  // Counter-check: the same load does accept a bare true, so the false answers above come from the
  // form of the value.
  TempProfile profile;
  write_settings(R"({"translationPinned":true})");
  Restart plain;
  EXPECT_EQ(plain.t.call("get_translation_pinned").value(), json(true));
}

TEST(WindowPins, ACorruptFileIsReplacedByTheNextSave) {
  TempProfile profile;
  write_settings("not json at all");
  Restart r;
  EXPECT_EQ(r.t.call("get_ocr_pinned").value(), json(false));
  ASSERT_TRUE(r.t.call("set_ocr_pinned", {{"pinned", true}}).ok());
  // Equality with the whole object shows that the unreadable text is gone and that only the saved
  // pin is written.
  EXPECT_EQ(read_settings(), json::parse(R"({"ocrPinned":true})"));
}

TEST(WindowPins, AnUnavailableStoreOnlyLosesTheSavedValue) {
  TempProfile profile;
  std::ofstream(profile.dir() / "blocker") << "a file where a folder should be";
  // The store's folder would have to lie beneath a regular file, so it cannot be created.
  testing::ScopedEnv env("LOCALAPPDATA", (profile.dir() / "blocker").string());
  TestHost t;
  // The command still succeeds and the pin holds in memory. Loading afterwards finds nothing
  // stored and sets it back to false.
  EXPECT_EQ(t.call("set_translation_pinned", {{"pinned", true}}).value(), json(nullptr));
  EXPECT_EQ(t.call("get_translation_pinned").value(), json(true));
  load_window_pins(t.host().app());
  EXPECT_EQ(t.call("get_translation_pinned").value(), json(false));
}

TEST(WindowPins, PinsMoveOnlyTheOcrCounter) {
  TempProfile profile;
  TestHost t;
  auto& app = t.host().app();
  ASSERT_TRUE(t.call("set_translation_pinned", {{"pinned", true}}).ok());
  EXPECT_EQ(app.state<BlurVersion>().value, 0u);
  // Pinning twice with the same value moves the counter twice: it counts calls, not changes.
  for (uint64_t expected : {1u, 2u}) {
    ASSERT_TRUE(t.call("set_ocr_pinned", {{"pinned", true}}).ok());
    EXPECT_EQ(app.state<ocr::OcrBlurVersion>().value, expected);
  }
  ASSERT_TRUE(t.call("set_ocr_auto_hide", {{"enabled", true}}).ok());
  EXPECT_EQ(app.state<ocr::OcrBlurVersion>().value, 2u);
}

TEST(WindowTopmost, MovesTheLabelsCounterAndNeverShowsOrFocuses) {
  TestHost t;
  auto& app = t.host().app();
  // Created hidden, so the check that topmost never shows a window has meaning for this label too.
  ASSERT_TRUE(t.fake().create("ocr", platform::WindowSpec{.visible = false}).ok());
  struct Case {
    const char* label;
    bool topmost;
    uint64_t blur, ocr_blur;
  };
  // Counter values are running totals. Translation moves one counter, ocr the other, and main and
  // capsule neither.
  const Case cases[] = {{"translation", true, 1, 0}, {"translation", false, 2, 0}, {"main", true, 2, 0},
                        {"capsule", true, 2, 0},     {"ocr", true, 2, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(t.call("set_window_topmost", {{"label", c.label}, {"topmost", c.topmost}}).value(), json(nullptr));
    auto s = *t.fake().state(c.label);
    EXPECT_EQ(s.always_on_top, c.topmost) << c.label;
    EXPECT_FALSE(s.visible) << c.label;
    EXPECT_FALSE(s.focused) << c.label;
    EXPECT_EQ(app.state<BlurVersion>().value, c.blur) << c.label;
    EXPECT_EQ(app.state<ocr::OcrBlurVersion>().value, c.ocr_blur) << c.label;
  }
  for (const char* missing : {"Translation", "screenshot-2"}) {
    EXPECT_EQ(t.call("set_window_topmost", {{"label", missing}, {"topmost", true}}).error(),
              "Window '" + std::string(missing) + "' not found");
  }
  // The two calls for missing windows moved nothing.
  EXPECT_EQ(app.state<BlurVersion>().value, 2u);
  t.fake().inject_failure("native_handle", "no native window");
  EXPECT_EQ(t.call("set_window_topmost", {{"label", "translation"}, {"topmost", false}}).error(), "no native window");
  EXPECT_EQ(app.state<BlurVersion>().value, 3u);  // moved before the handle was asked for
}

}  // namespace
}  // namespace velnor::window
