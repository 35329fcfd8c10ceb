// The clipboard commands through the dispatcher on the platform double:
// read and write with their errors, the monitor, the import payload and the
// simulated Ctrl+key chords.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_files.h"
#include "commands/clipboard/clipboard_import.h"
#include "commands/clipboard/clipboard_lock.h"
#include "commands/clipboard/clipboard_monitor.h"
#include "commands/clipboard/simulated_copy.h"
#include "test_env.h"

namespace velnor::clipboard {
namespace {

using testing::TestHost;
using testing::TempProfile;

// A successful result gives an empty string, so a comparison with an expected message also fails
// when the call unexpectedly worked. The error has to be a JSON string; get throws for any other
// type.
std::string error_text(const commands::CommandResult& r) { return r ? "" : r.error().get<std::string>(); }

TEST(ClipboardCommands, ReadAndWriteText) {
  TempProfile profile;
  TestHost host;
  EXPECT_EQ(error_text(host.call("read_clipboard")),
            "Failed to read clipboard: The clipboard contents were not available in the requested format or the "
            "clipboard is empty.");
  ASSERT_TRUE(host.call("write_clipboard", {{"text", "héllo"}}));
  auto read = host.call("read_clipboard");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, json("héllo"));
  // An empty text is still text: this read succeeds with "", while the read at the top, with
  // nothing on the clipboard, is an error.
  ASSERT_TRUE(host.call("write_clipboard", {{"text", ""}}));
  EXPECT_EQ(*host.call("read_clipboard"), json(""));
}

TEST(ClipboardCommands, ImageOnlyAndHungOwner) {
  TempProfile profile;
  TestHost host;
  platform::ClipboardContents image;
  image.items.push_back({"image/png", "png"});
  host.fake().set_clipboard(image, 77);
  // rfind with start position 0 can only match at the beginning, so a result of 0 means "starts
  // with". An image without any text gives the same message as an empty clipboard.
  EXPECT_EQ(error_text(host.call("read_clipboard")).rfind("Failed to read clipboard: The clipboard contents were", 0),
            0u);
  // A clipboard that is held has its own message, so a caller can tell it from one that merely has
  // no text.
  host.fake().set_clipboard_hung(true);
  EXPECT_EQ(error_text(host.call("read_clipboard")),
            "Failed to read clipboard: The native clipboard is not accessible due to being held by another party.");
  // Taking the clipboard over still works.
  ASSERT_TRUE(host.call("write_clipboard", {{"text", "mine"}}));
  EXPECT_EQ(*host.call("read_clipboard"), json("mine"));
}

TEST(ClipboardCommands, WriteFailureCarriesThePlatformText) {
  TempProfile profile;
  TestHost host;
  host.fake().inject_failure("clipboard_write", platform::kClipboardOccupied);
  EXPECT_EQ(error_text(host.call("write_clipboard", {{"text", "x"}})),
            std::string("Failed to write clipboard: ") + platform::kClipboardOccupied);
}

// Counts run over all events the host has recorded, and nothing is ever taken out of that list.
// The numbers in the test are therefore totals: wait_for(3) means the third event of the test, not
// three more.
struct ChangedEvents {
  TestHost& host;
  size_t count() {
    // The list is read under its mutex because an event may be added while the test is polling.
    std::lock_guard lock(host.events().mutex);
    size_t n = 0;
    for (const auto& e : host.events().emitted) {
      if (e.event == "clipboard:changed") {
        // The target is checked on every poll, but an event for another window is still counted.
        EXPECT_EQ(e.target, std::optional<std::string>("translation"));
        ++n;
      }
    }
    return n;
  }
  // Waits until `n` events arrived (true) or a generous time passed.
  bool wait_for(size_t n) {
    // At least 30 seconds in 10 ms steps, ended as soon as the count is reached.
    for (int i = 0; i < 3000 && count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count() >= n;
  }
  // Gives a change that should not arrive time to arrive anyway; true when it did.
  bool wait_for_absence(size_t n) {
    // About 300 ms in all. This is the price of every check that nothing came, so it is kept far
    // shorter than wait_for.
    for (int i = 0; i < 30 && count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count() >= n;
  }
  std::string last_text() {
    std::lock_guard lock(host.events().mutex);
    // Searched from the back, so the newest change wins over earlier ones.
    for (auto it = host.events().emitted.rbegin(); it != host.events().emitted.rend(); ++it) {
      if (it->event == "clipboard:changed") return it->payload.at("text").get<std::string>();
    }
    return "";
  }
};

TEST(ClipboardMonitor, FollowsCopiesButNotTheInitialTextOrOwnCopies) {
  TempProfile profile;
  TestHost host(json{{"clipboard", {{"text", "start"}}}});
  ChangedEvents events{host};
  // Simulated copies of other tests in this process set the deadline on the same clock.
  host.fake().advance(1000);
  EXPECT_EQ(*host.call("start_clipboard_monitor"), json(nullptr));
  EXPECT_EQ(*host.call("start_clipboard_monitor"), json(nullptr));
  auto& monitor = host.host().app().state<ClipboardMonitorState>();
  // Two starts leave the generation at 1: starting a monitor that already runs is accepted and
  // begins nothing new.
  EXPECT_EQ(monitor.generation(), 1u);

  auto copy = [&](const std::string& text) {
    platform::ClipboardContents c;
    c.items.push_back({"UTF8_STRING", text});
    host.fake().set_clipboard(c, 900);
  };
  copy("start");  // the text that was there at the start: no event
  EXPECT_FALSE(events.wait_for_absence(1));
  copy("first");
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(events.last_text(), "first");
  // The starting text is held back only until another text has been seen. After "first" it is a
  // change like any other.
  copy("start");  // now it counts
  ASSERT_TRUE(events.wait_for(2));
  EXPECT_EQ(events.last_text(), "start");

  // A change within 500 ms after a simulated copy began is the program's own.
  mark_simulated_copy(host.fake().now_ms());
  copy("during copy");
  EXPECT_FALSE(events.wait_for_absence(3));
  host.fake().advance(501);
  copy("after copy");
  ASSERT_TRUE(events.wait_for(3));
  EXPECT_EQ(events.last_text(), "after copy");
  // wait_for accepts more than it asks for; the exact count is what rules out a duplicate or a
  // late event from the suppressed copy.
  EXPECT_EQ(events.count(), 3u);

  // A password field's mask on the clipboard is never passed on; what follows it is.
  copy("\u25CF\u25CF\u25CF\u25CF");
  EXPECT_FALSE(events.wait_for_absence(4));
  copy("after the mask");
  ASSERT_TRUE(events.wait_for(4));
  EXPECT_EQ(events.last_text(), "after the mask");
  EXPECT_EQ(events.count(), 4u);

  EXPECT_EQ(*host.call("stop_clipboard_monitor"), json(nullptr));
  EXPECT_EQ(*host.call("stop_clipboard_monitor"), json(nullptr));
  EXPECT_EQ(*host.call("start_clipboard_monitor"), json(nullptr));
  // A start after a stop begins a new generation. The two stops did not raise the number
  // themselves, or it would be above 2 here.
  EXPECT_EQ(monitor.generation(), 2u);
}

TEST(ClipboardImport, FilesImagesAndNothing) {
  TempProfile profile;
  TestHost host;
  // Nothing to import is an ordinary answer here, whereas read_clipboard reports an empty
  // clipboard as an error.
  EXPECT_EQ(*host.call("read_clipboard_import_payload"), json({{"kind", "empty"}}));

  platform::ClipboardContents files;
  // Of the four lines two survive: the # line and the http address are left out, %20 becomes a
  // space, and the localhost host name is dropped from the path.
  files.items.push_back({"text/uri-list", "# comment\r\nfile:///tmp/a%20b.png\r\nhttp://x/y\r\nfile://localhost/tmp/c.jpg\r\n"});
  // File paths take precedence; with both formats present the image must not be turned into a
  // bitmap.
  files.items.push_back({"image/png", "not used"});
  host.fake().set_clipboard(files, 5);
  EXPECT_EQ(*host.call("read_clipboard_import_payload"),
            json({{"kind", "files"}, {"paths", {"/tmp/a b.png", "/tmp/c.jpg"}}}));

  // A 1x1 PNG.
  const unsigned char png[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D,
      0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  platform::ClipboardContents image;
  // The length is passed explicitly because the data contains zero bytes. Built from the pointer
  // alone, the string would end after the first 8 bytes.
  image.items.push_back({"image/png", std::string(reinterpret_cast<const char*>(png), sizeof png)});
  host.fake().set_clipboard(image, 5);
  auto bitmap = host.call("read_clipboard_import_payload");
  ASSERT_TRUE(bitmap) << bitmap.error();
  ASSERT_EQ((*bitmap)["kind"], "bitmap");
  std::filesystem::path path = (*bitmap)["path"].get<std::string>();
  EXPECT_TRUE(path.filename().string().starts_with("ocr-clipboard-"));
  EXPECT_EQ(path.extension(), ".bmp");
  EXPECT_EQ(std::filesystem::file_size(path), 122u + 4u);
  // In the private folder, readable by this user alone, and a new file for each import.
  EXPECT_EQ(path.parent_path(), temp::run_temp_dir());
  // Compared for equality after masking, so an extra group or other bit fails the test, not just a
  // missing owner bit.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The clipboard has not changed in between. Even the same image gets its own path, so deleting
  // one import's file cannot take away another's.
  auto second = host.call("read_clipboard_import_payload");
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE((*second)["path"], (*bitmap)["path"]);
  // The import deletes each bitmap once it is done with it.
  for (const auto& answer : {*bitmap, *second}) {
    // The path goes back exactly as the import answered it. The null answer alone does not show
    // the deletion, so the disk is checked too.
    EXPECT_EQ(*host.call("delete_temp_file", {{"path", answer["path"]}}), json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(answer["path"].get<std::string>()));
  }

  platform::ClipboardContents text;
  text.items.push_back({"UTF8_STRING", "words"});
  host.fake().set_clipboard(text, 5);
  // Plain text counts as nothing to import, although read_clipboard could return it.
  EXPECT_EQ(*host.call("read_clipboard_import_payload"), json({{"kind", "empty"}}));
}

TEST(KeySimulation, RefusesOtherKeysBeforeLookingUpTheWindow) {
  TempProfile profile;
  // The window starts visible so that a refused key which had hidden it anyway would show.
  TestHost host(json{{"windows", {{"capsule", {{"visible", true}}}}}});
  EXPECT_EQ(error_text(host.call("simulate_keyboard_shortcut", {{"key", "Q"}})), "Key 'Q' is not allowed");
  // The key is a single name and is not parsed as a chord; the Ctrl part is added by the command.
  EXPECT_EQ(error_text(host.call("simulate_keyboard_shortcut", {{"key", "ctrl+c"}})), "Key 'ctrl+c' is not allowed");
  EXPECT_EQ(error_text(host.call("hide_and_simulate_shortcut", {{"label", "capsule"}, {"key", "Q"}})),
            "Key 'Q' is not allowed");
  // The refusal has to come before the hiding, or a bad key would cost the user the window without
  // any shortcut being sent.
  EXPECT_TRUE(host.fake().state("capsule")->visible);
  // The key is allowed here, so the call gets as far as the label and fails there, still before
  // any stroke.
  EXPECT_EQ(error_text(host.call("hide_and_simulate_shortcut", {{"label", "nowhere"}, {"key", "c"}})),
            "Window 'nowhere' not found");
  EXPECT_TRUE(host.fake().key_strokes().empty());
}

TEST(KeySimulation, HeldShiftGoesUpForTheChordAndDownAgain) {
  TempProfile profile;
  TestHost host(json{{"windows", {{"capsule", {{"visible", true}}}}}, {"heldModifiers", {{"shift", true}}}});
  // The upper-case letter is accepted and sent as "a"; it does not ask for Shift.
  ASSERT_TRUE(host.call("hide_and_simulate_shortcut", {{"label", "capsule"}, {"key", "A"}}));
  EXPECT_FALSE(host.fake().state("capsule")->visible);
  // All four modifiers go up first, so the target sees Ctrl+A and nothing more. Afterwards only
  // Shift is pressed again, because only Shift was held before.
  EXPECT_EQ(host.fake().key_strokes(),
            (std::vector<std::string>{"up:ctrl", "up:shift", "up:alt", "up:super", "down:ctrl", "down:a", "up:a",
                                      "up:ctrl", "down:shift"}));
  EXPECT_TRUE(host.fake().logical_modifiers().shift);
  ASSERT_TRUE(host.call("simulate_keyboard_shortcut", {{"key", "V"}}));
  // Strokes of both chords are in one list. The first took indexes 0 to 8; the second starts with
  // four releases and Ctrl down at 9 to 13, so its letter is at 14.
  EXPECT_EQ(host.fake().key_strokes()[14], "down:v");
}

TEST(ClipboardLock, PoisonedLockRefusesEveryTaker) {
  // The lock is process-wide: poison a lock of its own kind and check the texts through it.
  PoisonableLock lock;
  // The exception passes through to the caller and leaves the lock poisoned. The return type is
  // written out because a lambda that only throws would be deduced as void.
  EXPECT_THROW(lock.with([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  // Had the function run, its 1 would have come back as a success.
  EXPECT_FALSE(lock.with([] { return 1; }));
}

}  // namespace
}  // namespace velnor::clipboard
