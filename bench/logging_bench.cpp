// Cost of one info line written by the caller's thread into the file output
// (formatting, masking check, buffered write, rotation check). The goal is
// well under 5 µs a call, so that logging never holds the UI thread on disk.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "logging/logging.h"

namespace {

using namespace velnor;
namespace fs = std::filesystem;

// 100,000 info lines into a fresh Velnor.log; the time shown is per call.
void BM_InfoLineToFile(benchmark::State& state) {
  std::string templ = (fs::temp_directory_path() / "velnor-logbench-XXXXXX").string();
  fs::path dir = mkdtemp(templ.data());
  auto cell = std::make_shared<log::LevelCell>(static_cast<uint8_t>(log::LevelFilter::Info));
  if (!log::build_service({dir / "logs", "Velnor", false, cell})) {
    state.SkipWithError("log file could not be opened");
    return;
  }
  const std::string message = "[window] shown label=translation x=812 y=344 width=400 height=600";
  for (auto _ : state) log::info("velnor_lib::commands::window", message);
  log::shutdown_service();
  state.counters["rotated_files"] = static_cast<double>(std::distance(fs::directory_iterator(dir / "logs"), {}) - 1);
  fs::remove_all(dir);
}
BENCHMARK(BM_InfoLineToFile)->Iterations(100000)->Unit(benchmark::kMicrosecond);

// A line above the level in force: one comparison, nothing formatted.
void BM_FilteredDebugLine(benchmark::State& state) {
  log::set_max_level(log::LevelFilter::Info);
  for (auto _ : state) log::debug("velnor_lib::hooks::mouse", "move");
  log::set_max_level(log::LevelFilter::Trace);
}
BENCHMARK(BM_FilteredDebugLine)->Unit(benchmark::kNanosecond);

}  // namespace
