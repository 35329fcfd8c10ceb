// From `show_translation_near_cursor` to the panel mapped on screen, on the
// real GTK windows under an X server (bench/window_show.sh runs it on Xvfb
// with openbox). Each iteration hides the panel, then times the command until
// the X server reports the panel viewable at its new place; median and p99 of
// 100 shows are reported as counters (milliseconds).
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "app/gtk/gtk_ui_thread.h"
#include "app/gtk/webview_windows.h"
#include "app/runtime.h"
#include "assets/asset_packing.h"
#include "context/app_context.h"
#include "context/content_security_policy.h"
#include "host.h"
#include "offline_host.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/x11_screen.h"

namespace {

using namespace velnor;
using Clock = std::chrono::steady_clock;

// FALSE makes each call return at once when nothing is ready, so this drains the pending events
// and does not sleep.
void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Pumps the main loop until the window's map state is `viewable`; false after 5 s.
bool wait_mapped(Display* display, Window xid, bool viewable) {
  // The loop polls without sleeping, so a measured show is not rounded up to some wait interval.
  // The deadline is tested between rounds only.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    pump();
    XWindowAttributes attrs;
    // The attributes are read only after the query succeeds. A mapped window with an unmapped
    // ancestor is not IsViewable, so it counts as hidden.
    if (XGetWindowAttributes(display, xid, &attrs) && (attrs.map_state == IsViewable) == viewable) return true;
  }
  return false;
}

double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  // Rounds to the nearest rank: with 100 samples, 0.5 gives index 50 and 0.99 gives 98, the second
  // largest. The samples must not be empty, because size() - 1 would wrap around.
  size_t index = static_cast<size_t>(p * (samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

void BM_ShowTranslationNearCursorUntilMapped(benchmark::State& state) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("needs an X display (run bench/window_show.sh)");
    return;
  }
  // This connection is separate from GTK's and serves the map state queries of `wait_mapped`.
  Display* display = XOpenDisplay(nullptr);
  app::gtk::GtkUiThread ui;
  app::Runtime runtime(1, 1);
  assets::PackedAssets assets(std::vector<assets::SourceFile>{{"/index.html", "<!doctype html><body>panel</body>"}});
  app::gtk::WebviewWindows windows(
      ui, app::gtk::SchemeSources{&assets.table(), VELNOR_CONTENT_SECURITY_POLICY, {}, nullptr, &ui},
      "velnor://localhost");
  auto screen = platform::X11Screen::open();
  platform::LinuxClock clock(runtime.io());
  platform::FakePlatform fake;
  // The windows, screen and clock of the fake platform are replaced by real ones. The pointers are
  // borrowed, so their owners are declared before the host and outlive it.
  platform::Platform p = fake.platform();
  p.windows = &windows;
  p.screen = screen.get();
  p.clock = &clock;
  bench::NullEvents events;
  bench::NullExit exit_control;
  auto owned_host = bench::make_host(p, ui, runtime, events, exit_control);
  Host& host = *owned_host;
  platform::WindowSpec spec;
  spec.url = "/";
  spec.width = 400;
  spec.height = 600;
  spec.visible = false;
  spec.decorations = false;
  if (!windows.create("translation", spec) || !windows.native_handle("translation")) {
    state.SkipWithError("cannot create the panel window");
    return;
  }
  // The handle is read once, so the loop relies on the same X window surviving each hide and show.
  Window xid = static_cast<Window>(*windows.native_handle("translation"));
  // The answer must arrive before `dispatch` returns: `ok` is a local captured by reference and is
  // read straight afterwards.
  auto call = [&](const std::string& command, json args) {
    bool ok = false;
    host.dispatcher().dispatch(
        commands::InvokeRequest{command, std::move(args), false, "main", [&](commands::CommandResult r) { ok = r.ok(); }});
    return ok;
  };

  std::vector<double> samples;
  int32_t x = 0;
  for (auto _ : state) {
    // Waiting for the unmapping, outside the timed part, keeps the later wait from being satisfied
    // by the previous show.
    if (!call("hide_window", {{"label", "translation"}}) || !wait_mapped(display, xid, false)) {
      state.SkipWithError("the panel did not hide");
      break;
    }
    x = (x + 97) % 800;
    auto start = Clock::now();
    bool shown = call("show_translation_near_cursor", {{"x", x}, {"y", 200}});
    if (!shown || !wait_mapped(display, xid, true)) {
      state.SkipWithError("the panel was not mapped");
      break;
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  // If the first hide or show fails there are no samples, and `percentile` needs at least one.
  if (!samples.empty()) {
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p99_ms"] = percentile(samples, 0.99);
  }
  (void)windows.destroy("translation");
  pump();
  XCloseDisplay(display);
}
BENCHMARK(BM_ShowTranslationNearCursorUntilMapped)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
