// The one-time reset of pre-release client databases.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "commands/database/open_file_probe.h"
#include "commands/database/pre_ga_cutoff.h"
#include "test_env.h"

// Exercises a reset that is asked for through host commands. A marker file beside the database
// holds an epoch text; when it does not match the current epoch, the database files are deleted
// and then the marker is written, so a failure on the way leaves the reset due. The fixture puts
// files into a temporary profile, calls the preparing or the debug command and compares the
// returned json with the disk. The later tests start child processes, because the open-file and
// lock probes have to notice other processes.
extern char** environ;

namespace velnor {
namespace {

namespace fs = std::filesystem;
using velnor::testing::TempProfile;
using velnor::testing::TestHost;

// Spelled out here and not taken from the program, so a new epoch there needs the same change
// here.
constexpr const char* kEpoch = "2026-07-05-prelaunch-sqlite-baseline-v1-cutoff-1";

class PreGaCutoff : public ::testing::Test {
 protected:
  fs::path data() const { return profile.root() / "data"; }
  fs::path file(const std::string& name) const { return data() / name; }
  // Creates the data folder as a side effect, so a test that needs the folder to be absent must
  // not call this first.
  void write(const std::string& name, const std::string& content) {
    fs::create_directories(data());
    // The temporary stream closes at the end of the statement, so the content is written out
    // before the next step looks at the file.
    std::ofstream(file(name), std::ios::binary) << content;
  }
  // A missing file reads as "", the same as an empty one.
  std::string read(const std::string& name) {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  commands::CommandResult prepare(const std::string& window = "main") {
    return host.call("prepare_pre_ga_sqlite_cutoff", json::object(), window);
  }
  commands::CommandResult debug_info(const std::string& window = "main") {
    return host.call("get_pre_ga_sqlite_cutoff_debug_info", json::object(), window);
  }
  // Success becomes "<ok>", so comparing with an expected error fails with a readable text and
  // does not touch a missing error.
  std::string error_of(const commands::CommandResult& r) { return r.ok() ? "<ok>" : r.error().get<std::string>(); }

  TempProfile profile;
  TestHost host;
};

TEST_F(PreGaCutoff, AFreshInstallationWritesTheMarkerOnly) {
  auto info = debug_info();
  ASSERT_TRUE(info.ok()) << info.error();
  const std::string d = data().string();
  // Both sides are dumps, so spacing does not matter but an added or missing field does. All four
  // files are absent and `resetRequired` is still true: the missing marker alone decides it.
  EXPECT_EQ(info->dump(), json::parse(R"({"enabled":true,"currentEpoch":")" + std::string(kEpoch) +
                                      R"(","storedEpoch":null,"markerPath":")" + d +
                                      R"(/velnor.db.pre-ga-cutoff-epoch","dbPath":")" + d + R"(/velnor.db","walPath":")" +
                                      d + R"(/velnor.db-wal","shmPath":")" + d + R"(/velnor.db-shm","journalPath":")" + d +
                                      R"(/velnor.db-journal","dbExists":false,"walExists":false,"shmExists":false,)"
                                      R"("journalExists":false,"resetRequired":true})")
                              .dump());
  EXPECT_FALSE(fs::exists(data())) << "the debug command creates nothing";

  auto prepared = prepare();
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_EQ((*prepared)["storedEpoch"], kEpoch);
  EXPECT_EQ((*prepared)["resetRequired"], false);
  // The reset was due, but there was nothing to delete, so it does not count as performed.
  EXPECT_EQ((*prepared)["performedReset"], false);
  EXPECT_EQ((*prepared)["deletedPaths"], json::array());
  EXPECT_EQ((*prepared)["markerWritten"], true);
  // The 13 fields of the debug command plus `performedReset`, `deletedPaths` and `markerWritten`.
  EXPECT_EQ(prepared->size(), 16u);
  EXPECT_EQ(read("velnor.db.pre-ga-cutoff-epoch"), kEpoch);
}

TEST_F(PreGaCutoff, TheMarkerIsPrivate) {
  // A fresh profile, and a marker of an older epoch that an older version wrote readable to all.
  const std::optional<std::string> earlier[] = {std::nullopt, "2025-01-01-prelaunch-sqlite-baseline-v1-cutoff-0"};
  for (const auto& old_marker : earlier) {
    fs::remove_all(data());
    if (old_marker) {
      write("velnor.db.pre-ga-cutoff-epoch", *old_marker);
      // The mode is set explicitly, so the starting point does not depend on the umask. Rewriting
      // an existing file normally keeps its mode, so it has to be tightened on purpose.
      fs::permissions(file("velnor.db.pre-ga-cutoff-epoch"), fs::perms(0644));
    }
    auto prepared = prepare();
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    ASSERT_EQ((*prepared)["markerWritten"], true);
    EXPECT_EQ(fs::status(file("velnor.db.pre-ga-cutoff-epoch")).permissions() & fs::perms::all, fs::perms(0600))
        << old_marker.value_or("fresh profile");
  }
}

TEST_F(PreGaCutoff, AnOldInstallationLosesItsDatabaseOnce) {
  // A database without a marker counts as old.
  write("velnor.db", "old");
  write("velnor.db-wal", "old");
  auto first = prepare();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["performedReset"], true);
  EXPECT_EQ((*first)["deletedPaths"],
            json::array({json{{"path", file("velnor.db").string()}}, json{{"path", file("velnor.db-wal").string()}}}));
  // The flags describe the state after the deletion, not the one found at the start.
  EXPECT_EQ((*first)["dbExists"], false);
  EXPECT_EQ((*first)["walExists"], false);

  // The marker now matches, so a database created after the reset must survive later calls.
  write("velnor.db", "new");
  auto second = prepare();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)["performedReset"], false);
  EXPECT_EQ((*second)["markerWritten"], false);
  EXPECT_EQ(read("velnor.db"), "new");
}

TEST_F(PreGaCutoff, WhatTheMarkerMustHold) {
  const std::string epoch = kEpoch;
  // White space around the epoch is ignored, including the ideographic space U+3000, but a byte
  // order mark is not and makes the text differ. The epoch has 48 characters: `substr(0, 47) +
  // "2"` changes only the last, and the added "x" shows that a matching beginning is not enough.
  const std::pair<std::string, bool> cases[] = {
      {epoch, false},
      {epoch + "\n", false},
      {"  " + epoch + "\r\n\t", false},
      {"\u3000" + epoch, false},
      {" \n ", true},
      {"", true},
      {"\xEF\xBB\xBF" + epoch, true},
      {"2025-01-01-prelaunch-sqlite-baseline-v1-cutoff-0", true},
      {epoch.substr(0, 47) + "2", true},
      {epoch + "x", true},
  };
  for (const auto& [marker, reset] : cases) {
    write("velnor.db.pre-ga-cutoff-epoch", marker);
    auto info = debug_info();
    ASSERT_TRUE(info.ok());
    EXPECT_EQ((*info)["resetRequired"], reset) << marker;
  }
  write("velnor.db.pre-ga-cutoff-epoch", " \n ");
  // A blank marker is reported as null, just like a missing one.
  EXPECT_EQ((*debug_info())["storedEpoch"], nullptr);
}

TEST_F(PreGaCutoff, OnlyExistingFilesAreListed) {
  // A leftover journal is deleted even when there is no main database file.
  write("velnor.db-journal", "j");
  auto r = prepare();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["deletedPaths"], json::array({json{{"path", file("velnor.db-journal").string()}}}));
}

TEST_F(PreGaCutoff, UnreadableMarkers) {
  write("velnor.db", "old");
  // These bytes are not valid UTF-8. An unreadable marker is an error and not an outdated epoch,
  // so nothing may be deleted because of it.
  write("velnor.db.pre-ga-cutoff-epoch", "\xff\xfe");
  std::string expected = "read " + file("velnor.db.pre-ga-cutoff-epoch").string() + ": stream did not contain valid UTF-8";
  EXPECT_EQ(error_of(debug_info()), expected);
  EXPECT_EQ(error_of(prepare()), expected);
  fs::remove(file("velnor.db.pre-ga-cutoff-epoch"));
  // A folder in the marker's place makes the read itself fail. Only the start of the message is
  // compared, as the rest depends on the system.
  fs::create_directories(file("velnor.db.pre-ga-cutoff-epoch"));
  EXPECT_EQ(error_of(prepare()).rfind("read " + file("velnor.db.pre-ga-cutoff-epoch").string() + ": ", 0), 0u);
  EXPECT_TRUE(fs::exists(file("velnor.db")));
}

TEST_F(PreGaCutoff, AMarkerThatCannotBeWrittenLeavesTheResetDue) {
  write("velnor.db", "old");
  // A dangling link reads as a missing marker, so the reset goes ahead, but writing through it
  // fails because the target's folder does not exist.
  fs::create_symlink(profile.dir() / "missing-folder" / "marker", file("velnor.db.pre-ga-cutoff-epoch"));
  std::string marker = file("velnor.db.pre-ga-cutoff-epoch").string();
  EXPECT_EQ(error_of(prepare()), "write " + marker + ": No such file or directory (os error 2)");
  // The deletion comes before the marker is written, so the database is already gone when the
  // write fails.
  EXPECT_FALSE(fs::exists(file("velnor.db")));
  fs::remove(file("velnor.db.pre-ga-cutoff-epoch"));
  auto r = prepare();
  ASSERT_TRUE(r.ok());
  // The retry finds nothing left to delete but still has to write the marker.
  EXPECT_EQ((*r)["deletedPaths"], json::array());
  EXPECT_EQ((*r)["markerWritten"], true);
}

TEST_F(PreGaCutoff, NoProfileFolder) {
  velnor::testing::ScopedEnv no_root("LOCALAPPDATA", std::nullopt);
  velnor::testing::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  velnor::testing::ScopedEnv no_home("HOME", std::nullopt);
  // The host was built while the profile was set, so this error shows that the folder is looked up
  // on each call.
  EXPECT_EQ(error_of(debug_info()), "LOCALAPPDATA is not set");
  EXPECT_EQ(error_of(prepare()), "LOCALAPPDATA is not set");
}

TEST_F(PreGaCutoff, OnlyTheMainWindowMayAsk) {
  write("velnor.db", "old");
  for (const char* window : {"translation", "capsule"}) {
    EXPECT_EQ(error_of(prepare(window)), "pre-GA SQLite cutoff is only available from the main window");
    EXPECT_EQ(error_of(debug_info(window)), "pre-GA SQLite cutoff is only available from the main window");
  }
  // The refusal comes before any file work: the database is kept and no marker appears.
  EXPECT_TRUE(fs::exists(file("velnor.db")));
  EXPECT_FALSE(fs::exists(file("velnor.db.pre-ga-cutoff-epoch")));
}

TEST_F(PreGaCutoff, ADatabaseOpenInThisProcessIsKept) {
  ASSERT_TRUE(host.call("client_sqlite_load_client_db").ok());
  auto r = prepare();
  EXPECT_EQ(error_of(r), "delete " + file("velnor.db").string() + ": the database is open in a running process");
  EXPECT_TRUE(fs::exists(file("velnor.db")));
  EXPECT_TRUE(fs::exists(file("velnor.db-wal")));
  // Without a marker the reset stays due, so the call after the close below can carry it out.
  EXPECT_FALSE(fs::exists(file("velnor.db.pre-ga-cutoff-epoch")));

  ASSERT_TRUE(host.call("client_sqlite_close").ok());
  r = prepare();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["performedReset"], true);
  EXPECT_FALSE(fs::exists(file("velnor.db")));
}

// A child process holding a file open, as another program would.
class OpenInChild {
 public:
  // The file is opened only in the child, as descriptor 0 of `sleep`, so this process does not
  // hold it. The constructor then waits up to 200 times 5 ms, about a second, for that descriptor
  // to appear.
  explicit OpenInChild(const fs::path& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDONLY, 0);
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    ok_ = posix_spawnp(&pid_, "sleep", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // Wait until the child's descriptor shows up.
    for (int i = 0; ok_ && i < 200 && !fs::exists("/proc/" + std::to_string(pid_) + "/fd/0"); ++i) usleep(5000);
  }
  ~OpenInChild() {
    // Without a started child `pid_` may still be 0, and `kill(0, ...)` would signal the test's
    // whole process group.
    if (!ok_) return;
    kill(pid_, SIGKILL);
    // Waiting reaps the child, so its descriptors are closed for certain before a test goes on to
    // check that the file is free.
    waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = 0;
  bool ok_ = false;
};

TEST_F(PreGaCutoff, ADatabaseOpenInAnotherProcessIsKept) {
  write("velnor.db", "old");
  write("velnor.db-wal", "old");
  // Any one file held open keeps them all, whichever it is.
  for (const char* held : {"velnor.db", "velnor.db-wal"}) {
    // Lives for one round only, so the first file is released before the second is held.
    OpenInChild child(file(held));
    ASSERT_TRUE(child.ok());
    EXPECT_TRUE(database::process_holds_file_open(file(held)));
    auto r = prepare();
    EXPECT_EQ(error_of(r), "delete " + file(held).string() + ": the database is open in a running process");
    // The main file survives even when only the WAL file is held, so every file is checked before
    // the first one is deleted.
    EXPECT_TRUE(fs::exists(file("velnor.db")));
    EXPECT_TRUE(fs::exists(file("velnor.db-wal")));
    EXPECT_FALSE(fs::exists(file("velnor.db.pre-ga-cutoff-epoch")));
  }
  EXPECT_FALSE(database::process_holds_file_open(file("velnor.db")));
  auto r = prepare();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["deletedPaths"].size(), 2u);
}

TEST(OpenFileProbe, LocksOfOtherProcessesAreSeen) {
  TempProfile profile;
  fs::path path = profile.dir() / "locked";
  std::ofstream(path) << "x";
  EXPECT_FALSE(database::lock_held_elsewhere(path, database::kSqliteDbLockStart, database::kSqliteDbLockLength));
  // The pipe tells the parent when to probe: the child writes one byte after its lock call.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls here: lock a shared byte as SQLite does.
    int fd = open(path.c_str(), O_RDWR);
    struct flock lock{};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // Locks a single byte inside the probed range, so a lock that covers only part of the range
    // must be reported too.
    lock.l_start = database::kSqliteDbLockStart + 2;
    lock.l_len = 1;
    fcntl(fd, F_SETLK, &lock);
    char c = 1;
    (void)!write(ready[1], &c, 1);
    // Keeps the child alive, since a process's record locks vanish when it exits.
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(database::lock_held_elsewhere(path, database::kSqliteDbLockStart, database::kSqliteDbLockLength));
  kill(child, SIGKILL);
  // Once the child is reaped its lock is gone, so the last probe cannot run too early.
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_FALSE(database::lock_held_elsewhere(path, database::kSqliteDbLockStart, database::kSqliteDbLockLength));
}

}  // namespace
}  // namespace velnor
