// The active selection capture on the platform double: the target checks and
// text helpers, the capture chain with its paths, the backup and restore of
// the whole clipboard, the terminal guard and the key batches.
#include <gtest/gtest.h>

#include <unistd.h>

#include "commands/clipboard/capture_chain.h"
#include "commands/clipboard/capture_checks.h"
#include "commands/clipboard/selection_read.h"
#include "commands/clipboard/simulated_copy.h"
#include "platform/fake/fake_platform.h"

namespace velnor::clipboard {
namespace {

using platform::ClipboardContents;
using platform::FakePlatform;
using selection_capture::SelectionCapturePolicy;

// The scripted foreground window and editor_target() share this pair, so they match by default;
// tests change one side to break the match.
constexpr uint64_t kEditorWindow = 0x4400001;
constexpr uint32_t kEditorPid = 4242;

// The extra keys are merged at the top level only: a "foreground" passed in replaces the whole
// default object, so it has to bring its own window and pid.
std::unique_ptr<FakePlatform> editor_in_front(json extra = json::object()) {
  json scenario = {{"foreground", {{"window", kEditorWindow}, {"pid", kEditorPid}, {"exe", "/usr/bin/gedit"},
                                   {"title", "notes"}, {"class", "Gedit"}}}};
  scenario.update(extra);
  auto fake = FakePlatform::from_scenario(scenario);
  EXPECT_TRUE(fake) << fake.error();
  return std::move(*fake);
}

SelectionTarget editor_target() {
  SelectionTarget t;
  t.hwnd = static_cast<int64_t>(kEditorWindow);
  t.pid = kEditorPid;
  return t;
}

ClipboardContents image_and_text() {
  ClipboardContents c;
  // The length is given explicitly: 8 signature bytes plus the 11 of "image-bytes". Having an
  // image beside the text exposes a restore that brings back only the text.
  c.items.push_back({"image/png", std::string("\x89PNG\r\n\x1a\nimage-bytes", 19)});
  c.items.push_back({"UTF8_STRING", "old text"});
  return c;
}

TEST(CaptureChecks, TargetStillForeground) {
  auto fake = editor_in_front();
  auto& system = *fake;
  // Each identity field that is present must match the foreground window. A missing field is
  // skipped, and so is a pid of 0, but at least one usable field is required: {0, 0} and two empty
  // fields both fail.
  struct Case {
    std::optional<int64_t> hwnd;
    std::optional<uint32_t> pid;
    bool expected;
  } cases[] = {
      {static_cast<int64_t>(kEditorWindow), kEditorPid, true},
      {static_cast<int64_t>(kEditorWindow), 99, false},        // same window, another process
      {static_cast<int64_t>(kEditorWindow + 1), kEditorPid, false},  // a child or another window
      {std::nullopt, kEditorPid, true},
      {static_cast<int64_t>(kEditorWindow), 0, true},
      {0, 0, false},  // no identity
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SelectionTarget t;
    t.hwnd = c.hwnd;
    t.pid = c.pid;
    EXPECT_EQ(target_still_foreground(system, t, "test"), c.expected)
        << (c.hwnd ? *c.hwnd : -1) << " " << (c.pid ? *c.pid : 0);
  }
  // With no foreground window at all, even a complete target does not match.
  fake->set_foreground(std::nullopt);
  EXPECT_FALSE(target_still_foreground(system, editor_target(), "test"));
}

TEST(CaptureChecks, DoubleClickPending) {
  // 1500 is the last value that counts as pending. The name is compared without regard to case but
  // is not trimmed, so the leading space in the third case makes it fail. If either part is
  // missing, nothing is pending.
  EXPECT_TRUE(double_click_pending({1500, "Double-Click"}));
  EXPECT_FALSE(double_click_pending({1501, "double-click"}));
  EXPECT_FALSE(double_click_pending({10, " double-click"}));
  EXPECT_FALSE(double_click_pending({std::nullopt, "double-click"}));
  EXPECT_FALSE(double_click_pending({10, std::nullopt}));
}

TEST(CaptureChecks, CleaningAndComparing) {
  // Zero-width and no-break spaces are stripped from the ends along with ordinary blanks, and text
  // with nothing left becomes nullopt instead of an empty string. Inside the text, tab, CR and LF
  // survive while other control characters such as 0x01 are dropped.
  EXPECT_EQ(clean_captured_text("\u200Bword\u00A0"), "word");
  EXPECT_EQ(clean_captured_text("\uFEFF  \uFEFF"), std::nullopt);
  EXPECT_EQ(clean_captured_text("a\tb\r\nc\x01"), "a\tb\r\nc");
  EXPECT_TRUE(trimmed_text_equals("  word \n", std::string("word")));
  EXPECT_FALSE(trimmed_text_equals("word", std::nullopt));
}

TEST(CaptureChecks, FingerprintsIgnoreSurroundingSpaceAndCountCodePoints) {
  std::string bare = text_fingerprint(std::string_view("abc"));
  // Trimming comes before counting and hashing, so the padded form yields the same fingerprint as
  // the bare one.
  EXPECT_EQ(text_fingerprint(std::string_view("  abc \n")), bare);
  EXPECT_EQ(bare.substr(0, 20), "bytes=3 chars=3 hash");
  // The hash part has a fixed width of 16 characters. The é below shows the two counts differ: two
  // bytes in UTF-8, one code point.
  EXPECT_EQ(bare.size(), std::string("bytes=3 chars=3 hash=").size() + 16);
  EXPECT_EQ(text_fingerprint(std::string_view("\u00E9")).substr(0, 15), "bytes=2 chars=1");
  EXPECT_NE(text_fingerprint(std::string_view("abd")), bare);
  EXPECT_EQ(text_fingerprint(std::optional<std::string>()), "none");
}

TEST(CaptureChain, TargetNotInFrontRunsNoStep) {
  auto fake = editor_in_front();
  auto p = fake->platform();
  SelectionTarget other;
  other.pid = 7;
  auto r = capture_active_selection(p, other, SelectionCapturePolicy::ActiveCopyFull, {});
  // The foreground check comes before any capture step, so the path consists of this reason alone.
  EXPECT_EQ(r.capture_path, "target-not-foreground");
  EXPECT_FALSE(r.text);
  EXPECT_TRUE(fake->key_strokes().empty());
}

TEST(CaptureChain, PrimaryOfTheTargetAnswersWithoutTouchingTheClipboard) {
  // The selection's owner pid equals the target's pid, which is what makes it count as the
  // target's own selection.
  auto fake = editor_in_front({{"primarySelection", {{"text", "  selected words "}, {"ownerPid", kEditorPid}}},
                               {"clipboard", {{"text", "old"}}}});
  auto p = fake->platform();
  uint32_t before = fake->sequence();
  auto r = capture_active_selection(p, editor_target(), SelectionCapturePolicy::ActiveCopyFull, {});
  EXPECT_EQ(r.text, "selected words");
  EXPECT_TRUE(r.capture_path.starts_with("UIA-focused-selection(")) << r.capture_path;
  // A ✗ marks a step that found no text. Its absence, together with the unchanged clipboard
  // sequence number, shows the first step answered and no copy was tried.
  EXPECT_EQ(r.capture_path.find("✗"), std::string::npos);
  EXPECT_EQ(fake->sequence(), before);
  EXPECT_TRUE(fake->key_strokes().empty());
}

TEST(CaptureChain, PrimaryOfAnotherProgramDoesNotCount) {
  // Text left selected in process 777 must not be reported as the editor's selection.
  auto fake = editor_in_front({{"primarySelection", {{"text", "stale"}, {"ownerPid", 777}}}});
  auto p = fake->platform();
  auto r = capture_active_selection(p, editor_target(), SelectionCapturePolicy::ActiveUia, {});
  EXPECT_FALSE(r.text);
  EXPECT_TRUE(r.capture_path.starts_with("UIA-focused-selection(✗")) << r.capture_path;
  // The path ends with the timing of this one step, so under ActiveUia no copy step follows.
  EXPECT_TRUE(r.capture_path.ends_with("ms)")) << r.capture_path;
  EXPECT_TRUE(fake->key_strokes().empty());
}

TEST(CaptureChain, APasswordFieldsMaskIsNoText) {
  // The field publishes its mask as PRIMARY: no copy is even tried.
  for (const char* mask : {"\u25CF\u25CF\u25CF\u25CF", "\u2022\u2022\u2022", "******"}) {
    // The double would also copy the mask if any key arrived, so the unchanged sequence number and
    // the missing key strokes prove that the chain stopped before the copy steps.
    auto fake = editor_in_front({{"primarySelection", {{"text", mask}, {"ownerPid", kEditorPid}}},
                                 {"clipboard", {{"text", "old"}}}, {"copyOnKey", {{"text", mask}}}});
    auto p = fake->platform();
    const uint32_t before = fake->sequence();
    auto r = capture_active_selection(p, editor_target(), SelectionCapturePolicy::ActiveCopyFull, {});
    EXPECT_EQ(r.text, std::nullopt) << mask;
    EXPECT_TRUE(r.capture_path.ends_with("->password-field")) << r.capture_path;
    EXPECT_TRUE(fake->key_strokes().empty()) << mask;
    EXPECT_EQ(fake->sequence(), before) << mask;
    EXPECT_EQ(*fake->read_text(), "old") << mask;
    // The reader by itself withholds the mask and sets a flag, which lets a caller tell a password
    // field from a field with no selection.
    auto read = read_uia_selection(p);
    EXPECT_TRUE(read.password) << mask;
    EXPECT_EQ(read.text, std::nullopt) << mask;
  }
}

TEST(CaptureChain, ACopiedMaskIsNoTextAndLeavesNoTrace) {
  // A field that publishes nothing but copies its mask, by Ctrl+Insert or only by Ctrl+C,
  // with the clipboard holding something before or nothing at all.
  const std::string mask = "\u25CF\u25CF\u25CF\u25CF\u25CF";
  struct Case {
    const char* name;
    const char* key;
    SelectionCapturePolicy policy;
    bool had_contents;
  } cases[] = {
      {"soft copy over a full clipboard", "ctrl+insert", SelectionCapturePolicy::ActiveCopySoft, true},
      {"soft copy over an empty clipboard", "ctrl+insert", SelectionCapturePolicy::ActiveCopySoft, false},
      {"full copy over a full clipboard", "ctrl+insert", SelectionCapturePolicy::ActiveCopyFull, true},
      {"full copy over an empty clipboard", "ctrl+insert", SelectionCapturePolicy::ActiveCopyFull, false},
      {"Ctrl+C fallback over a full clipboard", "ctrl+c", SelectionCapturePolicy::ActiveCopyFull, true},
      {"Ctrl+C fallback over an empty clipboard", "ctrl+c", SelectionCapturePolicy::ActiveCopyFull, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the listed key triggers the copy. With "ctrl+c", the Ctrl+Insert step has to come up
    // empty before the fallback receives the mask.
    auto fake = editor_in_front({{"copyOnKey", {{"text", mask}, {"keys", {c.key}}}}});
    if (c.had_contents) fake->set_clipboard(image_and_text(), 555);
    auto p = fake->platform();
    auto r = capture_active_selection(p, editor_target(), c.policy, {});
    EXPECT_EQ(r.text, std::nullopt) << r.capture_path;
    auto now = fake->read_text();
    // A clipboard that had contents must get both formats back. One that was empty must end with
    // no text, so neither the mask nor a sentinel may remain.
    if (c.had_contents) {
      EXPECT_EQ(now.value(), "old text");
      EXPECT_EQ(fake->read_target("image/png").value(), image_and_text().items[0].data);
    } else {
      EXPECT_TRUE(!now || now->empty()) << *now;
    }
  }
}

TEST(CaptureChain, SoftCopyTakesTheSelectionAndPutsTheWholeClipboardBack) {
  auto fake = editor_in_front({{"copyOnKey", {{"text", "the selection"}, {"keys", {"ctrl+insert"}}}}});
  fake->set_clipboard(image_and_text(), 555);
  auto p = fake->platform();
  auto r = capture_active_selection(p, editor_target(), SelectionCapturePolicy::ActiveCopySoft, {});
  EXPECT_EQ(r.text, "the selection");
  // The arrow is part of the expected text. Paths use "→" before this step but "->" before endings
  // such as "->ctrl-c(hit)", so the two are not interchangeable in these checks.
  EXPECT_TRUE(r.capture_path.find("→simulate-copy(") != std::string::npos) << r.capture_path;
  EXPECT_EQ(fake->read_target("image/png").value(), image_and_text().items[0].data);
  EXPECT_EQ(fake->read_text().value(), "old text");
  // Insert goes out as its extended scan code, e0 0x52, and the keys are released in reverse
  // order. The exact list also shows that no Ctrl+C batch followed.
  EXPECT_EQ(fake->key_strokes(),
            (std::vector<std::string>{"down:ctrl", "down:scan:e0:0x52", "up:scan:e0:0x52", "up:ctrl"}));
}

TEST(CaptureChain, FullCopyWithSentinelAndCtrlCFallback) {
  // The program ignores Ctrl+Insert and copies on Ctrl+C only.
  auto fake = editor_in_front({{"copyOnKey", {{"text", "picked"}, {"keys", {"ctrl+c"}}}}});
  fake->set_clipboard(image_and_text(), 555);
  auto p = fake->platform();
  auto r = capture_active_selection(p, editor_target(), SelectionCapturePolicy::ActiveCopyFull, {});
  EXPECT_EQ(r.text, "picked");
  EXPECT_TRUE(r.capture_path.find("→simulate-copy(✗") != std::string::npos) << r.capture_path;
  EXPECT_TRUE(r.capture_path.ends_with("->ctrl-c(hit)")) << r.capture_path;
  // Neither the sentinel nor the copied text stays behind.
  EXPECT_EQ(fake->read_text().value(), "old text");
  EXPECT_EQ(fake->read_target("image/png").value(), image_and_text().items[0].data);
  auto strokes = fake->key_strokes();
  // The failed Ctrl+Insert attempt is recorded as well, so only the last four strokes are
  // compared. Here both keys are sent as scan codes, 0x1D for Ctrl and 0x2E for C.
  std::vector<std::string> ctrl_c(strokes.end() - 4, strokes.end());
  EXPECT_EQ(ctrl_c, (std::vector<std::string>{"down:scan:0x1D", "down:scan:0x2E", "up:scan:0x2E", "up:scan:0x1D"}));
}

TEST(CaptureChain, CopyEqualToTheBackupCountsOnlyFromTheTarget) {
  // Under the full policy the old clipboard text coming back is taken only when the target wrote it.
  auto fake = editor_in_front({{"copyOnKey", {{"text", "old text"}, {"keys", {"ctrl+insert"}}}}});
  fake->set_clipboard(image_and_text(), 555);
  auto p = fake->platform();
  // A copy equal to the backup looks just like an untouched clipboard. It is accepted here because
  // the target carries a pid that can be compared with the clipboard's writer.
  auto text = simulate_copy(p, editor_target(), {}, SelectionCapturePolicy::ActiveCopyFull);
  EXPECT_EQ(text, "old text");
  // Without a pid the writer cannot be tied to the target, so the same copy is rejected although
  // the window matches.
  SelectionTarget by_window;
  by_window.hwnd = static_cast<int64_t>(kEditorWindow);
  // Sets the clipboard again so that the second run starts from the same contents and owner as the
  // first.
  fake->set_clipboard(image_and_text(), 555);
  EXPECT_EQ(simulate_copy(p, by_window, {}, SelectionCapturePolicy::ActiveCopyFull), std::nullopt);
  // The program's own copy replaced the sentinel: it is left as the program made it.
  EXPECT_EQ(fake->read_text().value(), "old text");
}

TEST(CaptureChain, TerminalsGetNoKeys) {
  struct Case {
    const char* exe;
    const char* window_class;
    const char* ending;
  } cases[] = {
      {"/usr/bin/xterm", "XTerm", "->ctrl-c-skipped(window-class)"},
      {"/usr/bin/anything", "ConsoleWindowClass", "->ctrl-c-skipped(window-class)"},
      {"/opt/WindowsTerminal.exe", "Frame", "->ctrl-c-skipped(process)"},
      {"/usr/libexec/gnome-terminal-server", "Shell", "->ctrl-c-skipped(process)"},
  };
  for (const auto& c : cases) {
    // Window and pid stay those of editor_target(), so the foreground check passes and the
    // terminal guard is what stops the keys.
    auto fake = editor_in_front({{"foreground", {{"window", kEditorWindow}, {"pid", kEditorPid}, {"exe", c.exe},
                                                 {"class", c.window_class}}},
                                 {"copyOnKey", {{"text", "x"}}}});
    auto p = fake->platform();
    auto r = capture_active_selection(p, editor_target(), SelectionCapturePolicy::ActiveCopyFull, {});
    EXPECT_TRUE(r.capture_path.ends_with(c.ending)) << r.capture_path;
    EXPECT_NE(r.capture_path.find("simulate-copy-skipped("), std::string::npos) << r.capture_path;
    EXPECT_FALSE(r.text);
    EXPECT_TRUE(fake->key_strokes().empty()) << c.exe;
  }
}

TEST(CaptureChain, SoftPolicyNeverSendsCtrlC) {
  // The program answers Ctrl+C only, so a fallback to it would return "x" and fail the test. The
  // stroke check looks for the scan code of C, since Ctrl+Insert may still be sent.
  auto fake = editor_in_front({{"copyOnKey", {{"text", "x"}, {"keys", {"ctrl+c"}}}}});
  auto p = fake->platform();
  auto r = capture_active_selection(p, editor_target(), SelectionCapturePolicy::ActiveCopySoft, {});
  EXPECT_FALSE(r.text);
  EXPECT_EQ(r.capture_path.find("ctrl-c"), std::string::npos) << r.capture_path;
  for (const auto& s : fake->key_strokes()) EXPECT_EQ(s.find("0x2E"), std::string::npos);
}

TEST(SimulatedCopy, ClipboardThatCannotBeBackedUpWholeGetsNoKeys) {
  auto fake = editor_in_front({{"copyOnKey", {{"text", "x"}}}});
  fake->set_clipboard(image_and_text(), 555);
  // A hung clipboard cannot be read for the backup. Keys sent now could overwrite contents that
  // nobody can put back, so both copy functions give up before the first stroke.
  fake->set_clipboard_hung(true);
  auto p = fake->platform();
  EXPECT_EQ(simulate_copy(p, editor_target(), {}, SelectionCapturePolicy::ActiveCopyFull), std::nullopt);
  EXPECT_EQ(simulate_ctrl_c(p, editor_target()), std::nullopt);
  EXPECT_TRUE(fake->key_strokes().empty());
}

TEST(SimulatedCopy, TargetLeavingBeforeTheKeysRestoresTheBackup) {
  auto fake = editor_in_front({{"copyOnKey", {{"text", "x"}}}});
  fake->set_clipboard(image_and_text(), 555);
  SelectionTarget gone;
  gone.pid = kEditorPid;
  // The pid is right but the window is not, so the target check fails. Calling simulate_copy
  // directly skips the chain's own check at the start and exercises the one inside the copy.
  gone.hwnd = static_cast<int64_t>(kEditorWindow + 5);
  auto p = fake->platform();
  EXPECT_EQ(simulate_copy(p, gone, {}, SelectionCapturePolicy::ActiveCopyFull), std::nullopt);
  EXPECT_EQ(fake->read_text().value(), "old text");
  EXPECT_EQ(fake->read_target("image/png").value(), image_and_text().items[0].data);
  EXPECT_TRUE(fake->key_strokes().empty());
}

TEST(SimulatedCopy, KeyBatchesAroundHeldModifiers) {
  // Plays a batch on a fresh double and returns the recorded names, so strokes from one case do
  // not leak into the next.
  auto names = [](const std::vector<platform::KeyStroke>& batch) {
    FakePlatform fake;
    fake.send_keys(batch);
    return fake.key_strokes();
  };
  // The flags stand for Ctrl, Shift and Alt in that order. A held Shift or Alt is lifted first
  // because it would change the shortcut; a held Ctrl is used as it is, neither pressed nor
  // released.
  EXPECT_EQ(names(ctrl_insert_batch({false, true, false})),
            (std::vector<std::string>{"up:shift", "down:ctrl", "down:scan:e0:0x52", "up:scan:e0:0x52", "up:ctrl"}));
  EXPECT_EQ(names(ctrl_insert_batch({true, false, false})),
            (std::vector<std::string>{"down:scan:e0:0x52", "up:scan:e0:0x52"}));
  EXPECT_EQ(names(ctrl_c_batch({true, true, true})),
            (std::vector<std::string>{"up:shift", "up:alt", "down:scan:0x2E", "up:scan:0x2E"}));
  // Shift is set in both states, so the batch lifted it and it must go down again. Ctrl appears
  // only in the second state and is restored too, while Alt is gone there and stays up.
  EXPECT_EQ(modifier_list(modifiers_to_restore({false, true, true}, {true, true, false})), "[Ctrl, Shift]");
  // Ctrl set in both states was never lifted by the batch, so there is nothing to restore.
  EXPECT_TRUE(modifiers_to_restore({true, false, false}, {true, false, false}).empty());
}

}  // namespace
}  // namespace velnor::clipboard

namespace velnor::selection_capture {
namespace {

TEST(SelectionTargetJson, ReadsOptionalFieldsAndWritesAllFourKeys) {
  // A negative hwnd and the largest 32-bit pid are both valid, and the unknown key is ignored.
  // Comparing the dumped string also fixes the order of the keys in the output.
  auto full = selection_target_from_json(json::parse(R"({"hwnd":-5,"pid":4294967295,"process":"gedit","cursor":{"x":1,"y":-2},"extra":1})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(to_json(*full).dump(), R"({"hwnd":-5,"pid":4294967295,"process":"gedit","cursor":{"x":1,"y":-2}})");
  auto nulls = selection_target_from_json(json::parse(R"({"hwnd":null,"pid":null})"));
  ASSERT_TRUE(nulls);
  // Nulls parse without error but leave a target that identifies nothing; writing it back still
  // gives all four keys, as null.
  EXPECT_FALSE(nulls->has_identity());
  EXPECT_EQ(to_json(*nulls).dump(), R"({"hwnd":null,"pid":null,"process":null,"cursor":null})");
  // The array form is read by position: hwnd, pid, process, cursor, with the cursor itself as [x,
  // y].
  auto array = selection_target_from_json(json::parse(R"([7,null,null,[3,4]])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->hwnd, 7);
  EXPECT_EQ(array->cursor->y, 4);
  // Wrong values are errors, not rounded or wrapped: 4294967296 is one above the uint32 maximum,
  // and fractions, strings and negative pids are refused too.
  for (const char* bad : {R"({"pid":4294967296})", R"({"hwnd":1.5})", R"({"pid":"1"})", R"({"pid":-1})"}) {
    EXPECT_FALSE(selection_target_from_json(json::parse(bad))) << bad;
  }
}

TEST(SelectionTargetJson, PolicyNames) {
  // Each name must survive parsing and printing unchanged. A mere beginning of a name, such as
  // "active", is not accepted.
  for (auto name : {"snapshot-only", "active-uia", "active-copy-soft", "active-copy-full"}) {
    auto policy = parse_policy(name);
    ASSERT_TRUE(policy) << name;
    EXPECT_EQ(policy_name(*policy), name);
  }
  EXPECT_FALSE(parse_policy("active"));
}

}  // namespace
}  // namespace velnor::selection_capture
