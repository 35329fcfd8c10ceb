// The point probe through the accessibility bus (AT-SPI) against a GTK text
// view on Xvfb with openbox, beside the PRIMARY read of the same run: 200
// points over the view and 200 PRIMARY reads, their p50 and p99, and the
// ratio probe / read. Run through bench/atspi_point_probe.sh, which starts
// the display and the accessibility bus.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands/clipboard/point_probe.h"
#include "commands/clipboard/selection_read.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_pointer.h"
#include "platform/linux/x11_system.h"

namespace {

using namespace velnor;
using Steady = std::chrono::steady_clock;

constexpr int kPoints = 200;
// Lines of words that fill the view, so that most points lie on a word.
const char* kText =
    "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo\n"
    "lima mike november oscar papa quebec romeo sierra tango uniform\n"
    "victor whiskey xray yankee zulu alpha bravo charlie delta echo\n"
    "foxtrot golf hotel india juliet kilo lima mike november oscar\n"
    "papa quebec romeo sierra tango uniform victor whiskey xray yankee\n"
    "zulu alpha bravo charlie delta echo foxtrot golf hotel india\n"
    "juliet kilo lima mike november oscar papa quebec romeo sierra\n"
    "tango uniform victor whiskey xray yankee zulu alpha bravo charlie\n";

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

Percentiles percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {};
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

template <class Fn>
double timed_ms(Fn fn) {
  auto start = Steady::now();
  fn();
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

void BM_PointProbeBesidePrimaryRead(benchmark::State& state) {
  auto clipboard = platform::X11Clipboard::open();
  auto system = platform::X11System::open();
  auto pointer = platform::X11Pointer::open();
  const char* helper = std::getenv("VELNOR_TEXT_VIEW_HELPER");
  if (!clipboard || !system || !pointer || !helper) {
    state.SkipWithError("needs a display and VELNOR_TEXT_VIEW_HELPER");
    return;
  }
  platform::AtspiAccessibility accessibility(
      [s = system.get()](platform::Point at) { return s->window_at_point(at).pid; });
  platform::Platform p;
  p.clipboard = clipboard.get();
  p.system = system.get();
  p.accessibility = &accessibility;

  // The view shows itself on the accessibility bus (NO_AT_BRIDGE unset).
  FILE* child = popen(("env -u NO_AT_BRIDGE '" + std::string(helper) + "' '" + kText + "'").c_str(), "r");
  char line[256];
  if (!child || !fgets(line, sizeof line, child)) {
    state.SkipWithError("the text view did not start");
    return;
  }
  const auto pid = static_cast<uint32_t>(std::strtoul(line + std::strlen("ready "), nullptr, 10));
  std::optional<platform::ForegroundProcess> fg;
  for (int i = 0; i < 1000 && !(fg && fg->pid == pid); ++i) {
    fg = system->foreground();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto frame = fg ? pointer->window_frame(fg->window) : Result<platform::Rect>(fail(std::string("no window")));
  if (!frame) {
    state.SkipWithError("the text view never came to the front");
    return;
  }
  // A grid over the window's inside (the title bar left out).
  std::vector<platform::Point> points;
  const int top = frame->y + 40, height = std::max(frame->height - 50, 20);
  for (int i = 0; i < kPoints; ++i) {
    points.push_back({frame->x + 8 + (i % 20) * std::max(frame->width - 16, 20) / 20, top + (i / 20) * height / 10});
  }
  // The view registers on the bus a moment after it shows.
  for (int i = 0; i < 500 && !clipboard::read_text_at_point(p, points[21]).text_surface; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::vector<double> probe_ms, primary_ms;
  size_t words = 0, misses = 0;
  for (auto _ : state) {
    for (const auto& at : points) {
      probe_ms.push_back(timed_ms([&] {
        auto found = clipboard::read_text_at_point(p, at);
        words += found.word ? 1 : 0;
        misses += found.text_surface ? 0 : 1;
      }));
      primary_ms.push_back(timed_ms([&] {
        clipboard::SelectionReadOptions options;
        options.expected_pid = pid;
        benchmark::DoNotOptimize(clipboard::read_uia_selection(p, options));
      }));
    }
  }
  const auto probe = percentiles(probe_ms), primary = percentiles(primary_ms);
  state.counters["probe_p50_ms"] = probe.p50;
  state.counters["probe_p99_ms"] = probe.p99;
  state.counters["primary_p50_ms"] = primary.p50;
  state.counters["primary_p99_ms"] = primary.p99;
  state.counters["p50_ratio"] = primary.p50 > 0 ? probe.p50 / primary.p50 : 0;
  state.counters["words"] = static_cast<double>(words);
  state.counters["no_text"] = static_cast<double>(misses);
  std::printf("point probe over %zu points: p50 %.2f ms, p99 %.2f ms (limits 20 / 100 ms: %s); "
              "PRIMARY read p50 %.2f ms, p99 %.2f ms; probe / read at p50: %.1f\n",
              probe_ms.size(), probe.p50, probe.p99, probe.p50 <= 20 && probe.p99 <= 100 ? "met" : "NOT met",
              primary.p50, primary.p99, primary.p50 > 0 ? probe.p50 / primary.p50 : 0.0);
  std::system("xdotool getactivewindow windowclose 2>/dev/null");
  pclose(child);
}
BENCHMARK(BM_PointProbeBesidePrimaryRead)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
