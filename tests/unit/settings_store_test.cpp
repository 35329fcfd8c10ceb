// The open-store registry: loading (missing, corrupt and unreadable files),
// one store per path, atomic saves that survive a killed process, automatic
// saves, change notification, and the host's settings opener.
#include "store/settings_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "test_env.h"
#include "test_files.h"

namespace velnor::store {
namespace {

using velnor::testing::read_file;
using velnor::testing::write_file;

// Drives the settings store from the bare file upwards: single loads and saves, then the registry
// that hands out one store per path, then the host's opener on top of it. The fixture tests name
// their files themselves inside a temporary profile, while the SettingsOpener tests go through a
// test host and look under the profile's config folder. A change lives in memory until save, a
// scheduled task or save_pending writes it, so many checks read the file back instead of asking
// the store.
class StoreFiles : public ::testing::Test {
 protected:
  testing::TempProfile profile;
  fs::path dir() const { return profile.dir(); }
};

TEST_F(StoreFiles, LoadsMissingValidAndUnreadableFiles) {
  json defaults = {{"a", 1}};
  // A missing file is no error: the caller gets the defaults back unchanged.
  auto missing = load_store_object(dir() / "none.json", defaults, 5);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, defaults);

  write_file(dir() / "ok.json", R"({"b": [1, 2], "a": "x"})");
  auto valid = load_store_object(dir() / "ok.json", defaults, 5);
  ASSERT_TRUE(valid.ok());
  // Comparing the dumped text pins the member order too: b stays ahead of a, as in the file. The
  // file's "x" also wins over the default 1 for a.
  EXPECT_EQ(valid->dump(), R"({"b":[1,2],"a":"x"})");

  // A folder in the file's place gives a path that exists but cannot be read as a file. Unlike a
  // file without read permission, it fails for root as well.
  fs::create_directory(dir() / "dir.json");
  auto unreadable = load_store_object(dir() / "dir.json", defaults, 5);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "Is a directory (os error 21)");
}

TEST_F(StoreFiles, MovesAsideWhatIsNotAJsonObject) {
  struct Case {
    const char* name;
    const char* content;
  };
  // The three contents fail differently: the first is cut off in mid-string, "[1,2]" is valid JSON
  // but not an object, and the last has nothing to parse.
  for (const Case& c : {Case{"truncated", R"({"app.themeMode": {"__velnorStoreEnv)"}, Case{"array", "[1,2]"},
                        Case{"empty", ""}}) {
    fs::path path = dir() / (std::string(c.name) + ".json");
    write_file(path, c.content);
    // The number passed in ends up in the name of the moved file, which makes that name
    // predictable: array.json becomes array.json.corrupt-1700000000123.
    auto loaded = load_store_object(path, json::object(), 1700000000123);
    ASSERT_TRUE(loaded.ok()) << c.name;
    EXPECT_EQ(*loaded, json::object()) << c.name;
    EXPECT_FALSE(fs::exists(path)) << c.name;
    fs::path aside = dir() / (std::string(c.name) + ".json.corrupt-1700000000123");
    ASSERT_TRUE(fs::exists(aside)) << c.name;
    // The user's bytes must survive the move unchanged, since the store goes on with an empty
    // object and the next save writes a new file at the old path.
    EXPECT_EQ(read_file(aside), c.content) << c.name;
  }
}

TEST_F(StoreFiles, SavesAtomicallyAndPrivately) {
  fs::path path = dir() / "s.json";
  // The file exists beforehand and is made readable by others, so the mode check below proves that
  // a save does not carry over the old permissions.
  write_file(path, "{}");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(write_file_atomically(path, R"({"k":1})").ok());
  EXPECT_EQ(read_file(path), R"({"k":1})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Temporary files carry ".tmp-" in their names; a finished save must leave none of them in the
  // folder.
  for (const auto& entry : fs::directory_iterator(dir())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }

  auto refused = write_file_atomically(dir() / "missing-folder" / "s.json", "{}");
  ASSERT_FALSE(refused.ok());
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  // The rest of the message depends on the system.
  EXPECT_EQ(refused.error().rfind("save ", 0), 0u);
}

// A process killed at any moment of a save leaves either the old or the new
// complete file, never a truncated one.
// The counter of the last save the child reported so far (the pipe does not
// block), waiting up to `timeout` for a first report; -1 when none came.
int last_reported_save(int fd, std::chrono::milliseconds timeout) {
  int last = -1;
  pollfd watch{fd, POLLIN, 0};
  // Zero means the time ran out and a negative result means poll failed; both count as no report.
  // A closed pipe also wakes poll, and the read below then finds its end.
  if (::poll(&watch, 1, static_cast<int>(timeout.count())) <= 0) return last;
  int32_t counter = 0;
  for (;;) {
    ssize_t n = ::read(fd, &counter, sizeof counter);
    if (n == static_cast<ssize_t>(sizeof counter)) {
      // Keeps reading so that the newest report wins: with 5, 6 and 7 waiting in the pipe the
      // result is 7. Four-byte pipe writes are atomic, so a full read is exactly one report.
      last = counter;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return last;  // end of the pipe, or nothing more for now
  }
}

// Each round forks a child that saves without pause, waits for its first report, kills it after a
// random delay and compares the file with the counter found inside it.
TEST_F(StoreFiles, KillingAProcessDuringSavesNeverLeavesATruncatedFile) {
  fs::path path = dir() / "settings.json";
  auto content_of = [](int counter) {
    // The blob's letter follows from the counter, so content mixed from two saves cannot match:
    // counter 1 gives 'a' + 1 = 'b', and 27 gives 'b' again. Its 300000 bytes make each write long
    // enough to be interrupted.
    json object = {{"counter", counter}, {"blob", std::string(300000, static_cast<char>('a' + counter % 26))}};
    return object;
  };
  // Counter 0 is on disk before the first child starts, so that child's first save is number 1.
  ASSERT_TRUE(write_file_atomically(path, content_of(0).dump()).ok());

  // A fixed seed repeats the same series of delays on each run; where the kill lands still depends
  // on the machine.
  std::mt19937 random(42);
  int last_seen = 0;
  for (int round = 0; round < 25; ++round) {
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(reports[0]);
      StoreRegistry registry([] { return int64_t{0}; });
      auto opened = registry.open(path, {});
      // _exit skips the exit handlers and destructors the child inherited by fork, which belong to
      // the parent's test run. The parent sees a normal exit instead of a signal and fails the
      // WIFSIGNALED check.
      if (!opened.ok()) ::_exit(3);
      // Continues from the number on disk rather than from 0, so counters keep rising from round
      // to round.
      int32_t counter = (*opened)->get("counter").value_or(0).get<int32_t>();
      for (;;) {
        ++counter;
        json next = content_of(counter);
        (*opened)->set("counter", next["counter"]);
        (*opened)->set("blob", next["blob"]);
        // The report follows a successful save, so the pipe never runs ahead of the disk. A failed
        // save is not reported, and the loop goes on with the next number.
        if ((*opened)->save().ok() && ::write(reports[1], &counter, sizeof counter) < 0) ::_exit(4);
      }
    }
    ::close(reports[1]);
    ::fcntl(reports[0], F_SETFL, O_NONBLOCK);  // reads take what has come, then stop
    // However slow the disk, the kill comes only after a save has completed.
    const int first = last_reported_save(reports[0], std::chrono::seconds(120));
    ASSERT_GT(first, 0) << "round " << round << ": the child completed no save";
    // Waits between 0 and 19999 microseconds, so that kills land at different points of the save
    // loop.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    // The child is dead by now, so this collects what it still reported after the first read. The
    // call gives -1 when nothing more came, hence the maximum with first.
    const int reported = std::max(first, last_reported_save(reports[0], std::chrono::milliseconds(0)));
    ::close(reports[0]);

    // With exceptions turned off, broken text yields a discarded value, which lets the check name
    // the round instead of throwing.
    json saved = json::parse(read_file(path), nullptr, false);
    ASSERT_FALSE(saved.is_discarded()) << "round " << round << ": the store file is not complete JSON";
    int counter = saved.at("counter").get<int>();
    EXPECT_EQ(saved, content_of(counter)) << "round " << round;
    // A save the child reported is on disk; at most the one in flight is newer.
    EXPECT_GE(counter, reported) << "round " << round;
    // Suppose 7 is the last report and the kill falls between saving 8 and reporting it: the file
    // then holds 8. It cannot hold 9 if save 8 succeeded, because its report comes before the next
    // save.
    EXPECT_LE(counter, reported + 1) << "round " << round;
    EXPECT_GT(counter, last_seen) << "round " << round;
    last_seen = counter;
  }
}

TEST_F(StoreFiles, OneStorePerPathWithTheFirstOpenersOptions) {
  StoreRegistry registry;
  StoreOptions first;
  first.defaults = {{"d", true}};
  auto a = registry.open(dir() / "x.json", first);
  // The extra "." spells the same path differently, so the registry has to compare normalised
  // paths. The empty options passed here must not replace those of the first opener.
  auto b = registry.open(dir() / "." / "x.json", {});
  auto c = registry.open(dir() / "y.json", {});
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // Compares the store pointers, not their contents: both callers hold the same object.
  EXPECT_EQ(a->get(), b->get());
  EXPECT_NE((*a)->rid(), (*c)->rid());
  EXPECT_EQ(registry.find((*c)->rid()), *c);
  EXPECT_EQ(registry.find_path(dir() / "x.json"), *a);
  EXPECT_EQ(registry.find(999), nullptr);
  (*b)->set("d", false);
  (*b)->reset();
  // The change and the reset were made through b and are read through a. Reset restores d to true,
  // which only the first opener's defaults contain.
  EXPECT_EQ((*a)->snapshot(), json({{"d", true}}));
}

TEST_F(StoreFiles, PublishesEveryChange) {
  StoreRegistry registry;
  std::vector<std::string> seen;
  auto id = registry.add_listener([&](const StoreChange& change) {
    // Each change becomes one short text, "a=1" for a set and "a removed" for a removal, so the
    // final comparison covers order, keys and values at once.
    seen.push_back(change.key + (change.exists ? "=" + change.value.dump() : " removed"));
  });
  auto store = *registry.open(dir() / "c.json", {});
  store->set("a", 1);
  store->set("b", json::array({true}));
  EXPECT_TRUE(store->remove("a"));
  // The key is already gone: the call answers false and must publish nothing, or "a removed" would
  // appear twice in the list.
  EXPECT_FALSE(store->remove("a"));
  ASSERT_TRUE(store->save().ok());
  store->set("b", 2);
  // Memory holds b=2 but the file still has the saved [true], so reload puts the old value back
  // and announces it as a change.
  ASSERT_TRUE(store->reload().ok());
  store->clear();
  registry.remove_listener(id);
  store->set("quiet", 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b=[true]", "a removed", "b=2", "b=[true]", "b removed"}));
}

TEST_F(StoreFiles, SavesAutomaticallyAfterTheLastChange) {
  std::vector<std::function<void()>> timers;
  std::vector<std::chrono::milliseconds> delays;
  StoreOptions options;
  options.auto_save = std::chrono::milliseconds(100);
  // Keeps the tasks instead of running them, so the test decides when a delay is over and never
  // has to sleep.
  options.scheduler = [&](std::chrono::milliseconds delay, std::function<void()> task) {
    delays.push_back(delay);
    timers.push_back(std::move(task));
  };
  StoreRegistry registry;
  auto store = *registry.open(dir() / "auto.json", options);
  store->set("a", 1);
  store->set("a", 2);
  EXPECT_TRUE(store->has_pending_save());
  // The second change schedules a new task without withdrawing the first; an outdated task has to
  // notice by itself that it must not write.
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(delays[0], std::chrono::milliseconds(100));
  timers[0]();  // superseded by the second change
  EXPECT_FALSE(fs::exists(dir() / "auto.json"));
  timers[1]();
  EXPECT_EQ(json::parse(read_file(dir() / "auto.json")), json({{"a", 2}}));
  EXPECT_FALSE(store->has_pending_save());

  store->set("a", 3);
  // The task for this third change is never run, so the file can hold 3 only because save_pending
  // wrote it without waiting.
  registry.save_pending();
  EXPECT_EQ(json::parse(read_file(dir() / "auto.json")), json({{"a", 3}}));
}

TEST_F(StoreFiles, SavesBeforeExitWhatPagesChangedWithoutSaving) {
  StoreRegistry registry;
  auto page = *registry.open(dir() / "page.json", {});  // saved by its pages on their own schedule
  auto quiet = *registry.open(dir() / "quiet.json", {});
  page->set("a", 1);
  quiet->set("b", 1);
  ASSERT_TRUE(quiet->save().ok());
  // With the saved file deleted, a needless write by save_pending would show up as a file that
  // exists again.
  fs::remove(dir() / "quiet.json");
  registry.save_pending();
  EXPECT_EQ(json::parse(read_file(dir() / "page.json")), json({{"a", 1}}));
  EXPECT_FALSE(fs::exists(dir() / "quiet.json"));  // nothing changed since its save
}

TEST_F(StoreFiles, ReadsKeysByTheReadRule) {
  StoreRegistry registry;
  auto store = *registry.open(dir() / "r.json", {});
  // Entries in an envelope count only up to this revision. The envelope below says 2 while the
  // file says 1, so read treats the key as absent.
  store->set("__revision", 1);
  store->set("k", {{"__velnorStoreEnvelope", 1},
                   {"deleted", false},
                   {"mutationId", "m1"},
                   {"mutationKeys", {"k"}},
                   {"revision", 2},
                   {"value", true}});
  store->set("plain", "x");
  EXPECT_FALSE(store->read("k").has_value());  // newer than the file's revision
  EXPECT_EQ(store->read("plain"), json("x"));
  // get hands back the stored value as it is, envelope included, without applying the revision
  // rule.
  EXPECT_TRUE(store->get("k").has_value());
}

// ---- the host's opener --------------------------------------------------------

TEST(SettingsOpener, SharesOneStoreAndWritesPlainValuesBesideTheWebUisKeys) {
  testing::TempProfile profile;
  testing::TestHost t;
  fs::path config = profile.root() / "config";
  auto first = open_settings_store(t.host().app());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(fs::is_directory(config));
  EXPECT_EQ((*first)->path(), fs::weakly_canonical(config / "settings.json"));
  auto again = open_settings_store(t.host().app());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(first->get(), again->get());

  (*first)->set("app.themeMode", {{"__velnorStoreEnvelope", 1},
                                  {"deleted", false},
                                  {"mutationId", "m"},
                                  {"mutationKeys", {"app.themeMode"}},
                                  {"revision", 1},
                                  {"value", "dark"}});
  (*first)->set("__lastMutation", {{"__velnorStoreMutation", 1}, {"keys", {"app.themeMode"}}, {"mutationId", "m"}, {"revision", 1}});
  (*first)->set("__revision", 1);
  // The file is read right after this call with no wait, so the call itself has to save. The keys
  // set above are in the same store and reach the disk with it.
  ASSERT_TRUE(write_settings_key(t.host().app(), "translationPinned", true).ok());

  json saved = json::parse(read_file(config / "settings.json"));
  EXPECT_EQ(saved["translationPinned"], true);
  EXPECT_EQ(saved["app.themeMode"]["value"], "dark");
  // The envelope's revision 1 is not above the file's revision 1, so the read goes through and
  // yields the inner value "dark" rather than the envelope.
  EXPECT_EQ(read_settings_key(t.host().app(), "app.themeMode"), json("dark"));
  EXPECT_EQ(read_settings_key(t.host().app(), "translationPinned"), json(true));
  EXPECT_FALSE(read_settings_key(t.host().app(), "app.startHidden").has_value());
}

TEST(SettingsOpener, SavesByItselfShortlyAfterAHostChange) {
  testing::TempProfile profile;
  testing::TestHost t;
  auto store = open_settings_store(t.host().app());
  ASSERT_TRUE(store.ok());
  (*store)->set("ocrPinned", true);
  fs::path file = profile.root() / "config" / "settings.json";
  // Nothing here calls save; the loop gives the automatic one up to 200 times 10 ms, about two
  // seconds, and stops as soon as the file appears.
  for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(json::parse(read_file(file)), json({{"ocrPinned", true}}));
}

TEST(SettingsOpener, KeepsAnUnparsableSettingsFileAside) {
  testing::TempProfile profile;
  testing::TestHost t;
  fs::path config = profile.root() / "config";
  fs::create_directories(config);
  write_file(config / "settings.json", "{ not json");
  auto store = open_settings_store(t.host().app());
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ((*store)->length(), 0u);
  // The end of the moved file's name is not known in advance, so the files are matched by prefix
  // and counted: exactly one copy may be made.
  int moved = 0;
  for (const auto& entry : fs::directory_iterator(config)) {
    if (entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) {
      ++moved;
      EXPECT_EQ(read_file(entry.path()), "{ not json");
    }
  }
  EXPECT_EQ(moved, 1);
}

TEST(SettingsOpener, FailsWithTheFolderError) {
  testing::TestHost t;
  {
    testing::TempProfile profile;
    // A plain file where the root folder belongs makes creating the config folder below it fail.
    write_file(profile.root(), "a file where the root folder should be");
    auto store = open_settings_store(t.host().app());
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().rfind("create config dir: ", 0), 0u) << store.error();
    // Reading a key reports this failure as no value, so a caller cannot tell it from a key that
    // was never set.
    EXPECT_FALSE(read_settings_key(t.host().app(), "translationPinned").has_value());
  }
  {
    // With these three variables unset the opener finds no base folder. The message names
    // LOCALAPPDATA even though the test runs on a POSIX system.
    testing::ScopedEnv local("LOCALAPPDATA", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt),
        home("HOME", std::nullopt);
    auto store = open_settings_store(t.host().app());
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error(), "LOCALAPPDATA is not set");
  }
}

}  // namespace
}  // namespace velnor::store
