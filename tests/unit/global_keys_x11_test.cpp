// Global key grabs on a real X server (Xvfb): xdotool presses a grabbed chord
// (also with NumLock on), and a second client's grab of a held chord is refused.
// Runs under tests/cli/global_shortcut_x11.sh (VELNOR_X11_KEY_TESTS=1), never on
// a desktop of its own accord: it types keys.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/linux/x11_global_keys.h"

namespace velnor::platform {
namespace {

struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<KeyChord, bool>> events;

  bool wait_for(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return events.size() >= count; });
  }
};

bool enabled() {
  const char* flag = std::getenv("VELNOR_X11_KEY_TESTS");
  return flag && std::string(flag) == "1" && std::getenv("DISPLAY");
}

int xdotool(const std::string& keys) { return std::system(("xdotool key --delay 30 " + keys).c_str()); }

TEST(X11GlobalKeys, GrabbedChordReportsPressAndRelease) {
  if (!enabled()) GTEST_SKIP() << "types keys: run tests/cli/global_shortcut_x11.sh";
  X11GlobalKeys keys;
  Seen seen;
  keys.set_listener([&](const KeyChord& chord, bool pressed) {
    std::lock_guard lock(seen.mutex);
    seen.events.emplace_back(chord, pressed);
    seen.changed.notify_all();
  });
  const KeyChord chord{kModCtrl | kModShift, "F7"};
  auto grabbed = keys.grab(chord);
  ASSERT_TRUE(grabbed) << grabbed.error();
  ASSERT_EQ(*grabbed, GrabResult::Grabbed);

  ASSERT_EQ(xdotool("ctrl+shift+F7"), 0);
  ASSERT_TRUE(seen.wait_for(2));
  EXPECT_EQ(seen.events[0], std::make_pair(chord, true));
  EXPECT_EQ(seen.events[1], std::make_pair(chord, false));

  // NumLock on must not hide the chord.
  ASSERT_EQ(xdotool("Num_Lock ctrl+shift+F7 Num_Lock"), 0);
  ASSERT_TRUE(seen.wait_for(4));

  // Another client (a connection of its own) cannot take the chord.
  {
    X11GlobalKeys other;
    auto taken = other.grab(chord);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(*taken, GrabResult::TakenByOther);
  }
  // Released: the other client may have it now, and our listener stays quiet.
  ASSERT_TRUE(keys.ungrab(chord));
  {
    X11GlobalKeys other;
    auto free_again = other.grab(chord);
    ASSERT_TRUE(free_again) << free_again.error();
    EXPECT_EQ(*free_again, GrabResult::Grabbed);
  }
  ASSERT_EQ(xdotool("ctrl+shift+F7"), 0);
  EXPECT_FALSE(seen.wait_for(5, std::chrono::milliseconds(500)));  // nothing more arrives
  EXPECT_EQ(seen.events.size(), 4u);

  // "plus" sits on the "=" key's shifted level: the grab must include Shift.
  const KeyChord plus{kModCtrl, "plus"};
  ASSERT_TRUE(keys.grab(plus));
  ASSERT_EQ(xdotool("ctrl+plus"), 0);
  ASSERT_TRUE(seen.wait_for(6));
  EXPECT_EQ(seen.events[4], std::make_pair(plus, true));

  auto missing = keys.grab({kModCtrl, "F35"});  // a keysym no key of the test keyboard carries
  if (!missing) EXPECT_EQ(missing.error(), "no key F35 on this keyboard");
}

}  // namespace
}  // namespace velnor::platform
