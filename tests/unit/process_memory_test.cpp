// The process-tree memory reading: the tree walk and totals over a table of
// processes, and the real reading of this test's own children from /proc.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "diagnostics/process_memory.h"

extern char** environ;

namespace velnor::diagnostics {
namespace {

// A process table held in memory. The records stand for what an enumeration returns, while
// readable stands for the later query of one pid, so a test can give the two different figures or
// leave a pid unreadable.
struct Table {
  std::vector<ProcessRecord> records;
  std::map<uint32_t, ProcessMemoryCounters> readable;  // pids the query can read
  int enumerations = 0;

  // The lambdas capture this table by pointer, so it must outlive the source and stay at the same
  // address. Records and counters changed after the call are still seen.
  ProcessSource source() {
    return {[this] {
              ++enumerations;
              return records;
            },
            nullptr,
            [this](uint32_t pid) -> std::optional<ProcessMemoryCounters> {
              auto it = readable.find(pid);
              if (it == readable.end()) return std::nullopt;
              return it->second;
            },
            [] { return uint64_t{1'700'000'000'000}; }};
  }
};

// The ws and vm arguments are the enumerated figures. A pid that should also answer the memory
// query needs its own entry in Table::readable.
ProcessRecord process(uint32_t pid, std::optional<uint32_t> parent, std::string name, uint64_t ws = 100,
                      uint64_t vm = 1000) {
  return {pid, parent, std::move(name), "/usr/bin/x", ws, vm};
}

std::vector<uint32_t> pids(const std::vector<ProcessMemoryEntry>& entries) {
  std::vector<uint32_t> out;
  for (const auto& e : entries) out.push_back(e.pid);
  return out;
}

// The root is enumerated with a working set of 300 but queried as 400, and the output must show
// 400: the queried counter wins. Virtual bytes have no queried value here, so they stay at the
// enumerated 5000. Comparing the dumped text checks the key order as well as the values.
TEST(ProcessMemorySnapshot, WithoutChildrenOnlyTheRootCounts) {
  Table table;
  table.records = {process(1, std::nullopt, "init"), process(10, 1, "velnor", 300, 5000)};
  table.readable[10] = {400, 250};
  auto snapshot = take_process_memory_snapshot(10, table.source());
  json out = snapshot;
  EXPECT_EQ(out.dump(),
            R"({"measuredAtEpochMs":1700000000000,"rootPid":10,)"
            R"("root":{"pid":10,"parentPid":1,"name":"velnor","exePath":"/usr/bin/x","workingSetBytes":400,)"
            R"("privateBytes":250,"virtualBytes":5000},"descendants":[],"webview2Descendants":[],)"
            R"("totals":{"processCount":1,"workingSetBytes":400,"privateBytes":250,"virtualBytes":5000},)"
            R"("webview2Totals":{"processCount":0,"workingSetBytes":0,"privateBytes":0,"virtualBytes":0}})");
  // One snapshot must take a single enumeration, so that parents and children come from the same
  // table.
  EXPECT_EQ(table.enumerations, 1);
}

TEST(ProcessMemorySnapshot, WalksTheWholeTreeOnceAndSortsIt) {
  Table table;
  table.records = {
      process(50, 10, "WebKitWebProcess"),
      process(10, std::nullopt, "velnor"),
      process(7, 10, "webkitnetworkprocess"),
      process(60, 50, "grandchild"),
      process(99, 3, "stranger"),                    // parent outside the tree
      process(30, 60, "WebKitGPUProcess.bak"),       // not an engine name
      process(20, 30, "WEBKITGPUPROCESS"),           // great-great-grandchild
      process(60, 20, "duplicate id"),               // a reused id closing a cycle
  };
  // Each pid gets a working set of ten times its number and private bytes equal to it, so a wrong
  // total shows which process was missed or counted twice: 10 + 7 + 50 + 60 + 30 + 20 = 177, and
  // 1770 for the working set.
  for (uint32_t pid : {10u, 7u, 50u, 60u, 30u, 20u}) table.readable[pid] = {pid * 10u, pid};
  auto snapshot = take_process_memory_snapshot(10, table.source());
  // Sorted by pid, without the root. Pid 60 has two records but appears once, and the cycle 60,
  // 30, 20, 60 must not keep the walk running.
  EXPECT_EQ(pids(snapshot.descendants), (std::vector<uint32_t>{7, 20, 30, 50, 60}));
  // Engine names match whatever their letter case, but must match whole: the ".bak" name of pid 30
  // drops out. That leaves 7 + 20 + 50 = 77 private bytes and three default virtual sizes of 1000.
  EXPECT_EQ(pids(snapshot.webview_descendants), (std::vector<uint32_t>{7, 20, 50}));
  EXPECT_EQ(snapshot.totals.process_count, 6u);
  EXPECT_EQ(snapshot.totals.working_set_bytes, 1770u);
  EXPECT_EQ(snapshot.totals.private_bytes, 177u);
  EXPECT_EQ(snapshot.webview_totals.process_count, 3u);
  EXPECT_EQ(snapshot.webview_totals.private_bytes, 77u);
  EXPECT_EQ(snapshot.webview_totals.virtual_bytes, 3000u);
}

// Pid 11 has no counters, so its enumerated 7 goes into the working set total: 500 + 7 = 507.
// Private bytes have no enumerated substitute, so one unknown value makes the total null instead
// of a partial sum of 40.
TEST(ProcessMemorySnapshot, AnUnreadableProcessKeepsItsEnumeratedWorkingSet) {
  Table table;
  table.records = {process(10, std::nullopt, "velnor", 100, 1000), process(11, 10, "WebKitWebProcess", 7, 70)};
  table.readable[10] = {500, 40};
  auto snapshot = take_process_memory_snapshot(10, table.source());
  ASSERT_EQ(snapshot.descendants.size(), 1u);
  EXPECT_EQ(snapshot.descendants[0].working_set_bytes, 7u);
  EXPECT_EQ(snapshot.descendants[0].private_bytes, std::nullopt);
  EXPECT_EQ(snapshot.descendants[0].parent_pid, 10u);
  EXPECT_EQ(snapshot.totals.private_bytes, std::nullopt);
  EXPECT_EQ(snapshot.totals.working_set_bytes, 507u);
  EXPECT_EQ(snapshot.totals.virtual_bytes, 1070u);
  EXPECT_EQ(snapshot.webview_totals.private_bytes, std::nullopt);
  json entry = snapshot.descendants[0];
  EXPECT_TRUE(entry["privateBytes"].is_null());
}

// The walk goes by the parent ids in the records, so it finds pid 11 although no record for pid 10
// exists. The missing root is not counted in the totals.
TEST(ProcessMemorySnapshot, AMissingRootIsNullButItsChildrenAreListed) {
  Table table;
  table.records = {process(11, 10, "child")};
  auto snapshot = take_process_memory_snapshot(10, table.source());
  EXPECT_FALSE(snapshot.root);
  EXPECT_EQ(pids(snapshot.descendants), (std::vector<uint32_t>{11}));
  EXPECT_EQ(snapshot.totals.process_count, 1u);
}

// A child that sleeps until the test ends it.
class Child {
 public:
  // The args array points into the strings of argv, which live until the constructor returns; the
  // spawn is over by then. The closing null pointer is what ends the argument list for
  // posix_spawnp.
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // A group of its own, so that ending it ends its children too: a
    // grandchild left behind would hold the test runner's output open.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 asks for a new group whose id equals the child's pid, which is why the destructor
    // can address the group as -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    EXPECT_EQ(posix_spawnp(&pid_, args[0], nullptr, &attributes, args.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);
  }
  // The negative pid signals the whole group. The guard matters because -1 would turn into a
  // signal to pid 1, and 0 into one to the test's own group. Waiting afterwards reaps the child,
  // which would otherwise stay behind as a zombie under this process.
  ~Child() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

TEST(ProcessMemorySnapshotProc, ReadsThisProcessAndItsChildren) {
  Child first({"sleep", "600"});
  // A shell with a child of its own: the grandchild belongs to the tree too.
  Child second({"sh", "-c", "sleep 600 & wait"});
  auto sleepers = [](const ProcessMemorySnapshot& s) {
    int n = 0;
    for (const auto& entry : s.descendants) n += entry.name == "sleep";
    return n;
  };
  std::optional<ProcessMemorySnapshot> snapshot;
  // The children exec and the shell starts its own child a moment later.
  for (int attempt = 0; attempt < 3000; ++attempt) {
    snapshot = debug_process_memory_snapshot();
    // Three descendants are expected: the first sleep, the shell and the shell's sleep. The loop
    // polls every 10 ms for up to about 30 s; if it runs out, the last snapshot goes to the checks
    // below and fails there.
    if (sleepers(*snapshot) == 2 && snapshot->descendants.size() == 3) break;
    usleep(10'000);
  }
  ASSERT_EQ(snapshot->root_pid, static_cast<uint32_t>(getpid()));
  ASSERT_TRUE(snapshot->root);
  EXPECT_GT(snapshot->root->working_set_bytes, 0u);
  EXPECT_TRUE(snapshot->root->private_bytes);
  EXPECT_TRUE(snapshot->root->exe_path);
  ASSERT_EQ(snapshot->descendants.size(), 3u);
  // Points into the snapshot's own vector, so the snapshot must not be replaced while it is in
  // use.
  const ProcessMemoryEntry* sleeper = nullptr;
  for (const auto& entry : snapshot->descendants) {
    if (entry.pid == first.pid()) sleeper = &entry;
    EXPECT_TRUE(entry.private_bytes) << entry.name;
    EXPECT_GT(entry.virtual_bytes, 0u) << entry.name;
  }
  ASSERT_NE(sleeper, nullptr);
  EXPECT_EQ(sleeper->parent_pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(sleepers(*snapshot), 2);
  EXPECT_TRUE(snapshot->webview_descendants.empty());
  EXPECT_EQ(snapshot->totals.process_count, 4u);
  EXPECT_GT(snapshot->measured_at_epoch_ms, 1'600'000'000'000u);
}

// Linux cuts the short process name to 15 bytes, and "WebKitWebProcess" has 16. The process is
// recognised as an engine only if its full name is taken from the executable path.
TEST(ProcessMemorySnapshotProc, NamesLongerThanFifteenBytesComeFromTheExecutable) {
  char dir_template[] = "/tmp/velnor-proc-XXXXXX";
  // mkdtemp writes the final name over the X characters, so the template has to be a writable
  // array.
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  std::string exe = dir + "/WebKitWebProcess";
  // A copy, not a link: the exe link names the resolved target.
  std::filesystem::copy_file("/bin/sleep", exe);
  {
    // The inner block ends the child before its directory is removed.
    Child engine({exe, "600"});
    std::optional<ProcessMemorySnapshot> snapshot;
    for (int attempt = 0; attempt < 3000; ++attempt) {
      snapshot = debug_process_memory_snapshot();
      if (!snapshot->webview_descendants.empty()) break;
      usleep(10'000);
    }
    ASSERT_EQ(snapshot->webview_descendants.size(), 1u);
    EXPECT_EQ(snapshot->webview_descendants[0].name, "WebKitWebProcess");
    EXPECT_EQ(snapshot->webview_descendants[0].exe_path, exe);
    EXPECT_TRUE(snapshot->webview_totals.private_bytes);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velnor::diagnostics
