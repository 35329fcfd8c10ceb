// The two capture paths against a GTK text view on Xvfb with openbox: the
// quiet PRIMARY read and the simulated copy (Ctrl+Insert with backup and
// restore). Prints p50 and p99 of 100 runs each. Run through
// bench/selection_capture.sh, which starts the display and the text view.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands/clipboard/selection_read.h"
#include "commands/clipboard/simulated_copy.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_key_injector.h"
#include "platform/linux/x11_system.h"

namespace {

using namespace velnor;
using Steady = std::chrono::steady_clock;

// Measures two ways of getting the selected text out of a helper program's window. A run opens the
// platform objects, starts the helper, waits for its window to reach the foreground, then times
// the capture function it was given and turns the timings into percentile counters. The struct
// owns the clipboard, key injector and system objects, while platform() hands out raw pointers to
// them, so a Platform must not outlive its Bench.
struct Bench {
  std::unique_ptr<platform::X11Clipboard> clipboard = platform::X11Clipboard::open();
  std::unique_ptr<platform::X11KeyInjector> keys = platform::X11KeyInjector::open();
  std::unique_ptr<platform::X11System> system = platform::X11System::open();
  platform::Platform platform() {
    platform::Platform p;
    p.clipboard = clipboard.get();
    p.keys = keys.get();
    p.system = system.get();
    return p;
  }
};

// Starts the text view and waits until it is in front; answers its target.
std::optional<selection_capture::SelectionTarget> start_view(Bench& b, const char* mode, FILE** child) {
  const char* helper = std::getenv("VELNOR_TEXT_VIEW_HELPER");
  if (!helper) return std::nullopt;
  *child = popen((std::string(helper) + " 'benchmark words' " + mode).c_str(), "r");
  char line[256];
  if (!*child || !fgets(line, sizeof line, *child)) return std::nullopt;
  // The pid follows the six characters of the prefix: "ready 4242" gives 4242.
  uint32_t pid = static_cast<uint32_t>(std::strtoul(line + std::strlen("ready "), nullptr, 10));
  // Up to 1000 polls 20 ms apart, so the wait gives up after about 20 seconds.
  for (int i = 0; i < 1000; ++i) {
    auto fg = b.system->foreground();
    if (fg && fg->pid == pid) {
      selection_capture::SelectionTarget t;
      t.hwnd = static_cast<int64_t>(fg->window);
      t.pid = fg->pid;
      return t;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Takes its own copy to sort. With 100 timings p50 is index 50 and p99 is index 99, the largest;
// an empty list sets no counters.
void report(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

template <class Fn>
void run(benchmark::State& state, const char* mode, Fn capture) {
  Bench b;
  FILE* child = nullptr;
  auto target = start_view(b, mode, &child);
  if (!target || !b.clipboard || !b.keys) {
    state.SkipWithError("needs a display and VELNOR_TEXT_VIEW_HELPER");
    return;
  }
  // Puts known text on the clipboard before the timed loop, so that a capture which backs it up
  // has something to save.
  b.clipboard->write_text("user clipboard");
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = Steady::now();
    bool ok = capture(b, *target);
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    if (!ok) state.SkipWithError("no text captured");
  }
  report(state, ms);
  // The window is closed first because pclose waits for the helper to exit.
  std::system("xdotool getactivewindow windowclose 2>/dev/null");
  pclose(child);
}

void BM_PrimaryRead(benchmark::State& state) {
  // The target goes unused here, since this read takes just the platform.
  run(state, "", [](Bench& b, const selection_capture::SelectionTarget&) {
    auto p = b.platform();
    return clipboard::read_uia_selection(p).text.has_value();
  });
}
BENCHMARK(BM_PrimaryRead)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_SimulatedCopy(benchmark::State& state) {
  run(state, "--no-primary", [](Bench& b, const selection_capture::SelectionTarget& target) {
    auto p = b.platform();
    return clipboard::simulate_copy(p, target, {}, selection_capture::SelectionCapturePolicy::ActiveCopyFull)
        .has_value();
  });
}
// The fixed count sets the number of samples behind the percentiles, in place of one chosen by the
// library from the running time.
BENCHMARK(BM_SimulatedCopy)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
