// The process-tree memory reading blocks the thread that dispatches it: its
// cost against the least it could be, a bare loop reading every
// /proc/<pid>/stat once. The machine is brought to about 200 processes (with
// sleepers outside our tree) and the benchmark has 3 children of its own.
// Goal: snapshot / bare loop at most 1.5.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "diagnostics/process_memory.h"

extern char** environ;

namespace {

using velnor::diagnostics::debug_process_memory_snapshot;

size_t count_processes() {
  size_t n = 0;
  DIR* dir = opendir("/proc");
  while (dirent* entry = readdir(dir)) n += entry->d_name[0] >= '0' && entry->d_name[0] <= '9';
  closedir(dir);
  return n;
}

pid_t spawn_sleeper() {
  pid_t pid = -1;
  char sleep[] = "sleep", seconds[] = "3600";
  char* argv[] = {sleep, seconds, nullptr};
  if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// Sleepers started by a short-lived middle process, so that they belong to
// the machine and not to our tree; their ids come back through a pipe.
std::vector<pid_t> spawn_strangers(size_t count) {
  std::vector<pid_t> pids;
  if (count == 0) return pids;
  int fds[2];
  // Close-on-exec: the sleepers must not hold the write end open.
  if (pipe2(fds, O_CLOEXEC) != 0) return pids;
  pid_t middle = fork();
  if (middle == 0) {
    close(fds[0]);
    for (size_t i = 0; i < count; ++i) {
      pid_t pid = spawn_sleeper();
      if (write(fds[1], &pid, sizeof pid) != sizeof pid) break;
    }
    _exit(0);
  }
  close(fds[1]);
  pid_t pid;
  while (read(fds[0], &pid, sizeof pid) == sizeof pid) {
    if (pid > 0) pids.push_back(pid);
  }
  close(fds[0]);
  waitpid(middle, nullptr, 0);
  return pids;
}

// The least a snapshot must do: list /proc and read each process's stat.
void BM_BareStatLoop(benchmark::State& state) {
  std::string path, content;
  char buffer[4096];
  for (auto _ : state) {
    DIR* dir = opendir("/proc");
    size_t bytes = 0;
    while (dirent* entry = readdir(dir)) {
      uint32_t pid = 0;
      const char* name = entry->d_name;
      auto [end, ec] = std::from_chars(name, name + strlen(name), pid);
      if (ec != std::errc() || *end != '\0') continue;
      path.assign("/proc/").append(name).append("/stat");
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t n = read(fd, buffer, sizeof buffer);
      close(fd);
      if (n > 0) bytes += static_cast<size_t>(n);
    }
    closedir(dir);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BareStatLoop)->Unit(benchmark::kMicrosecond);

void BM_ProcessMemorySnapshot(benchmark::State& state) {
  size_t descendants = 0;
  for (auto _ : state) {
    auto snapshot = debug_process_memory_snapshot();
    descendants = snapshot.descendants.size();
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["descendants"] = static_cast<double>(descendants);
}
BENCHMARK(BM_ProcessMemorySnapshot)->Unit(benchmark::kMicrosecond);

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration) real_ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> real_ns;
};

}  // namespace

int main(int argc, char** argv) {
  constexpr size_t kMachineProcesses = 200;
  size_t before = count_processes();
  std::vector<pid_t> strangers = spawn_strangers(before + 3 < kMachineProcesses ? kMachineProcesses - before - 3 : 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 3; ++i) children.push_back(spawn_sleeper());

  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  size_t processes = count_processes();
  double bare = reporter.real_ns["BM_BareStatLoop"];
  double snapshot = reporter.real_ns["BM_ProcessMemorySnapshot"];
  if (bare > 0 && snapshot > 0) {
    std::printf("processes on the machine %zu, own children %zu: snapshot / bare stat loop %.2f (goal <= 1.5)\n",
                processes, children.size(), snapshot / bare);
  }
  benchmark::Shutdown();

  for (pid_t pid : children) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Not our children any more: ended by id, reaped by their new parent.
  for (pid_t pid : strangers) kill(pid, SIGKILL);
  return 0;
}
