// The native overlay's painting as the user sees it, on the display of
// DISPLAY (bench/overlay_paint.sh starts a 3840 x 1080 Xvfb split into two
// 1920 x 1080 monitors): from the start of a capture (both monitors grabbed,
// the overlay's windows made) to its first look on the screen, and from a
// pointer move during a drag to the new rectangle on the screen. Both are
// read from the root window's pixels by another client, as a screenshot
// would; medians against the goal of two frames (33 ms).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "commands/screenshot/native_overlay.h"
#include "commands/screenshot/overlay_scene.h"
#include "platform/linux/x11_overlay.h"
#include "platform/linux/x11_screen.h"
#include "two_monitor_display.h"

using namespace velnor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStarts = 15;
constexpr int kMoves = 60;
constexpr double kGoalMs = 33.0;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool is_frame(Display* d, int x, int y) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return false;
  const unsigned long v = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return ((v >> 16) & 0xFF) == screenshot::kFrameRgb[0] && ((v >> 8) & 0xFF) == screenshot::kFrameRgb[1] &&
         (v & 0xFF) == screenshot::kFrameRgb[2];
}

// Polls the screen until the frame colour shows at (x, y); false after 5 s.
bool wait_frame(Display* d, int x, int y) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    if (is_frame(d, x, y)) return true;
  }
  return false;
}

struct Overlay {
  std::thread thread;
  std::shared_ptr<screenshot::OverlayCancel> cancel;
  std::future<void> ready;
  Clock::time_point spawned;  // the monitors grabbed, the overlay's thread started
  void stop() {
    cancel->signal();
    thread.join();
  }
};

// Grabs every monitor and starts the overlay over them, as the start command does.
Overlay start(platform::X11Screen& screen, platform::X11Overlays& overlays,
              const std::vector<platform::Monitor>& monitors) {
  screenshot::NativeOverlayRun run;
  run.session.session_id = 1;
  // The monitors are grabbed side by side and the overlay's buffers readied
  // beside them, as the start command does.
  std::vector<platform::Rect> rects;
  for (const auto& m : monitors) rects.push_back(m.bounds);
  auto preparing = std::async(std::launch::async, [&overlays, rects] { overlays.prepare(rects); });
  std::vector<std::future<platform::SharedRgbaImage>> grabs;
  for (const auto& m : monitors) {
    grabs.push_back(std::async(std::launch::async, [&screen, &m] { return screen.capture(m).value(); }));
  }
  uint64_t i = 0;
  for (const auto& m : monitors) {
    run.session.monitors.push_back(
        {"", i, uint32_t(m.bounds.width), uint32_t(m.bounds.height), 1.0f, m.bounds.x, m.bounds.y});
    run.session.images.push_back(grabs[i++].get());
  }
  preparing.get();
  run.overlays = &overlays;
  run.cancel = std::make_shared<screenshot::OverlayCancel>();
  Overlay o;
  o.cancel = run.cancel;
  auto [ready_tx, ready_rx] = screenshot::ReadyChannel::make();
  auto [result_tx, result_rx] = screenshot::ResultChannel::make();
  auto ready = std::make_shared<std::promise<void>>();
  o.ready = ready->get_future();
  ready_rx.on_receive([ready](std::optional<Outcome<>>) { ready->set_value(); });
  o.spawned = Clock::now();
  o.thread = std::thread(screenshot::run_native_overlay_thread, std::move(run), std::move(ready_tx), std::move(result_tx));
  return o;
}

void pointer(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XFlush(d);
}

}  // namespace

int main() {
  platform::X11Overlays overlays;
  const auto desktop = bench::open_two_monitor_display();
  if (!desktop) return 1;
  Display* d = desktop->display;
  const auto& monitors = desktop->monitors;
  platform::X11Screen& screen = *desktop->screen;
  const platform::Rect first = monitors[0].bounds;

  // Start -> first look: the pointer rests on the first monitor, whose frame
  // shows at its top-left pixel.
  pointer(d, first.x + 50, first.y + 50);
  std::vector<double> starts, overlay_parts;
  double first_start_ms = 0;
  for (int i = 0; i < kStarts; ++i) {
    const auto t = Clock::now();
    Overlay o = start(screen, overlays, monitors);
    if (wait_frame(d, first.x, first.y)) {
      if (i == 0) first_start_ms = ms_since(t);
      starts.push_back(ms_since(t));
      overlay_parts.push_back(ms_since(o.spawned));
    }
    o.ready.wait();
    o.stop();
    // The next start is timed from a screen without the overlay.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (is_frame(d, first.x, first.y) && Clock::now() < deadline) std::this_thread::yield();
  }

  // Move -> rectangle: during a drag from (200, 200) each move grows the
  // rectangle; its new bottom-right corner shows the frame.
  Overlay o = start(screen, overlays, monitors);
  o.ready.wait();
  pointer(d, first.x + 200, first.y + 200);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XFlush(d);
  std::vector<double> moves;
  for (int i = 0; i < kMoves; ++i) {
    const int x = first.x + 400 + i * 7, y = first.y + 300 + i * 5;
    const auto t = Clock::now();
    pointer(d, x, y);
    if (wait_frame(d, x - 1, y - 1)) moves.push_back(ms_since(t));
  }
  XTestFakeButtonEvent(d, 1, False, CurrentTime);  // a drag above 4 x 4: the overlay ends with it
  XFlush(d);
  o.thread.join();

  const double start_ms = median(starts), overlay_ms = median(overlay_parts), move_ms = median(moves);
  std::printf("load average: %s\n", bench::load_average().c_str());
  std::printf("start -> first look on screen (2 monitors grabbed, %zu/%d seen): median %.1f ms, ratio to goal %.2f "
              "(goal <= %.0f ms)\n",
              starts.size(), kStarts, start_ms, start_ms / kGoalMs, kGoalMs);
  std::printf("  of which the overlay (windows made, painted, shown): median %.1f ms, ratio to goal %.2f\n", overlay_ms,
              overlay_ms / kGoalMs);
  std::printf("  the first start (the overlay's buffers made): %.1f ms, ratio to goal %.2f\n", first_start_ms,
              first_start_ms / kGoalMs);
  std::printf("pointer move -> rectangle on screen (%zu/%d seen): median %.1f ms, ratio to goal %.2f (goal <= %.0f ms)\n",
              moves.size(), kMoves, move_ms, move_ms / kGoalMs, kGoalMs);
  return 0;
}
