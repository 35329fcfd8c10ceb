// The native liveness report on real GTK windows (three of them, on Xvfb with
// openbox: bench/window_liveness.sh), next to a bare ping of the idle UI loop
// in the same run; and the running-process list, which blocks the UI thread.
// Medians are reported as counters in milliseconds.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/gtk/gtk_ui_thread.h"
#include "app/gtk/webview_windows.h"
#include "app/runtime.h"
#include "assets/asset_packing.h"
#include "commands/window/running_processes.h"
#include "commands/window/webview_liveness.h"
#include "context/content_security_policy.h"
#include "offline_host.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/x11_window_probes.h"

namespace {

using namespace velnor;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Runs `work` on a worker while this thread, the UI thread, sits in its idle
// loop (woken only by what the worker posts); answers the worker's time.
template <class F>
double on_worker_with_idle_loop(F work) {
  std::atomic<bool> done{false};
  double ms = 0;
  std::thread worker([&] {
    auto start = Clock::now();
    work();
    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  return ms;
}

struct GtkLivenessHost {
  app::gtk::GtkUiThread ui;
  app::Runtime runtime{1, 1};
  assets::PackedAssets assets{std::vector<assets::SourceFile>{{"/index.html", "<!doctype html><body>page</body>"}}};
  app::gtk::WebviewWindows windows{
      ui, app::gtk::SchemeSources{&assets.table(), VELNOR_CONTENT_SECURITY_POLICY, {}, nullptr, &ui},
      "velnor://localhost"};
  platform::FakePlatform fake;
  platform::UiLoopWatch loop;
  std::unique_ptr<platform::X11WindowProbes> probes;
  bench::NullEvents events;
  bench::NullExit exit_control;
  std::unique_ptr<Host> host;

  bool start() {
    loop.start();
    probes = platform::X11WindowProbes::open(loop);
    if (!probes) return false;
    platform::Platform p = fake.platform();
    p.windows = &windows;
    p.probes = probes.get();
    host = bench::make_host(p, ui, runtime, events, exit_control);
    for (const char* label : {"main", "translation", "capsule"}) {
      platform::WindowSpec spec;
      spec.url = "/";
      spec.visible = std::string(label) == "main";
      spec.decorations = false;
      if (!windows.create(label, spec)) return false;
    }
    auto settle = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < settle) g_main_context_iteration(nullptr, FALSE);
    return true;
  }
};

void BM_NativeLivenessReport(benchmark::State& state) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("needs an X display (run bench/window_liveness.sh)");
    return;
  }
  GtkLivenessHost h;
  if (!h.start()) {
    state.SkipWithError("cannot open the windows or the probes");
    return;
  }
  g_main_context_acquire(nullptr);  // owned as by a running main loop, so posted work waits for this thread
  std::vector<double> reports, pings;
  for (auto _ : state) {
    double ping = on_worker_with_idle_loop([&] { (void)h.loop.ping(std::chrono::milliseconds(250)); });
    double report = on_worker_with_idle_loop(
        [&] { benchmark::DoNotOptimize(window::to_json(window::build_native_liveness_report(h.host->app()))); });
    pings.push_back(ping);
    reports.push_back(report);
    state.SetIterationTime(report / 1000.0);
  }
  g_main_context_release(nullptr);
  state.counters["report_median_ms"] = median(reports);
  state.counters["ui_ping_median_ms"] = median(pings);
  state.counters["report_per_ping"] = median(pings) > 0 ? median(reports) / median(pings) : 0;
  for (const char* label : {"main", "translation", "capsule"}) (void)h.windows.destroy(label);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}
BENCHMARK(BM_NativeLivenessReport)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ListRunningProcesses(benchmark::State& state) {
  platform::ProcProcesses processes;
  size_t count = processes.snapshot().size();
  std::vector<double> samples;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(window::list_running_processes(&processes));
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["processes"] = static_cast<double>(count);
  state.counters["median_ms"] = median(samples);
  state.counters["median_ms_per_300"] = count ? median(samples) * 300.0 / static_cast<double>(count) : 0;
}
BENCHMARK(BM_ListRunningProcesses)->Iterations(100)->Unit(benchmark::kMillisecond);

// The /proc snapshot alone, without de-duplication and sorting.
void BM_ProcSnapshot(benchmark::State& state) {
  platform::ProcProcesses processes;
  for (auto _ : state) benchmark::DoNotOptimize(processes.snapshot());
}
BENCHMARK(BM_ProcSnapshot)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
