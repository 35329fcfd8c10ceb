// Screen capture figures on the display of DISPLAY (bench/screen_capture.sh
// starts a 3840 x 1080 Xvfb split into two monitors): MIT-SHM grab against a
// plain XGetImage, the JPEG encode, a drag step of the native overlay
// against a full repaint, and request -> overlay shown. Medians of nine runs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "commands/screenshot/native_overlay.h"
#include "commands/screenshot/overlay_scene.h"
#include "commands/screenshot/overlay_selection.h"
#include "platform/linux/x11_overlay.h"
#include "platform/linux/x11_screen.h"
#include "two_monitor_display.h"

using namespace velnor;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the middle of nine timings for each operation, run one after another on one opened
// display. The grabs come first; a captured image then feeds the JPEG encode and becomes the
// frozen picture that the overlay scene is painted from. The windows opened for the painting
// figures are dropped before the last part, which hands the same overlays object to the overlay's
// own thread.
constexpr int kRuns = 9;

// Nothing is warmed up or discarded, so one-off setup belongs before the call. After sorting,
// index 9 / 2 = 4 has four timings on either side; an even kRuns would give the upper of the two
// middle ones.
double median_ms(const std::function<void()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[kRuns / 2];
}

}  // namespace

int main() {
  // Owns the screen, the connection and the monitors that the references below point into, so it
  // has to outlive them.
  auto opened = bench::open_two_monitor_display();
  if (!opened) return 1;
  auto& screen = opened->screen;
  Display* d = opened->display;
  const auto& monitors = opened->monitors;
  const platform::Rect m = monitors[0].bounds;
  (void)screen->capture(monitors[0]);  // the segment is made once per size

  const double shm = median_ms([&] { (void)screen->capture(monitors[0]); });
  const double plain = median_ms([&] {
    XImage* img = XGetImage(d, DefaultRootWindow(d), m.x, m.y, unsigned(m.width), unsigned(m.height), AllPlanes, ZPixmap);
    std::vector<uint8_t> rgba(size_t(m.width) * m.height * 4);
    for (int y = 0; y < m.height; ++y) {
      // Rows are stepped by bytes_per_line because an XImage row may be padded beyond its pixels.
      const auto* row = reinterpret_cast<const uint32_t*>(img->data + size_t(y) * img->bytes_per_line);
      for (int x = 0; x < m.width; ++x) {
        uint8_t* p = &rgba[(size_t(y) * m.width + x) * 4];
        // A pixel of 0x00112233 becomes the bytes 11, 22, 33 and an alpha of 255.
        p[0] = uint8_t(row[x] >> 16), p[1] = uint8_t(row[x] >> 8), p[2] = uint8_t(row[x]), p[3] = 255;
      }
    }
    XDestroyImage(img);
  });

  auto image = screen->capture(monitors[0]).value();
  const double jpeg = median_ms([&] {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The null out makes the library allocate the output, hence tjFree below; RGBX skips the
    // fourth byte.
    tjCompress2(tj, image->rgba.data(), image->width, image->width * 4, image->height, TJPF_RGBX, &out, &size,
                TJSAMP_420, 95, TJFLAG_FASTDCT);
    tjFree(out);
    tjDestroy(tj);
  });

  // The overlay's windows over both monitors, shown, with their scenes.
  platform::X11Overlays overlays;
  std::vector<platform::Rect> rects;
  for (const auto& mon : monitors) rects.push_back(mon.bounds);
  auto windows = overlays.open(rects).value();
  (void)windows->show(0);
  screenshot::FrozenImage frozen(*image);
  // The scene holds the address of frozen, which must therefore outlive the draws.
  screenshot::SceneWindow scene{m, 0, &frozen};
  platform::Rect selection{400, 300, 400, 300};
  auto buffer = windows->buffer(0);
  const double step = median_ms([&] {
    platform::Rect next{selection.x, selection.y, selection.width + 4, selection.height + 4};
    // Two areas are repainted, around the old and the new rectangle, both with a margin of 8.
    for (const auto& r : {screenshot::grow_rect(selection, 8), screenshot::grow_rect(next, 8)}) {
      screenshot::draw_overlay_scene(buffer, scene, next, 0, r);
      windows->put(0, r);
    }
    // Carried into the next run: nine steps take 400x300 to 436x336, the size the full repaint
    // then draws.
    selection = next;
  });
  const double full = median_ms([&] {
    screenshot::draw_overlay_scene(buffer, scene, selection, 0, {0, 0, m.width, m.height});
    windows->put(0, {0, 0, m.width, m.height});
  });
  windows.reset();

  // Request -> overlay shown: both monitors captured, windows made, painted and shown.
  const double shown = median_ms([&] {
    screenshot::NativeOverlayRun run;
    run.session.session_id = 1;
    uint64_t i = 0;
    for (const auto& mon : monitors) {
      run.session.monitors.push_back({"", i++, uint32_t(mon.bounds.width), uint32_t(mon.bounds.height), 1.0f,
                                      mon.bounds.x, mon.bounds.y});
      run.session.images.push_back(screen->capture(mon).value());
    }
    run.overlays = &overlays;
    run.cancel = std::make_shared<screenshot::OverlayCancel>();
    // Taken before run is moved into the thread, as cancel is still needed here.
    auto cancel = run.cancel;
    auto [ready_tx, ready_rx] = screenshot::ReadyChannel::make();
    auto [result_tx, result_rx] = screenshot::ResultChannel::make();
    std::promise<void> ready;
    // Captures the local promise by reference, which holds because the thread is joined before the
    // lambda returns. The outcome is ignored.
    ready_rx.on_receive([&](std::optional<Outcome<>>) { ready.set_value(); });
    std::thread t(screenshot::run_native_overlay_thread, std::move(run), std::move(ready_tx), std::move(result_tx));
    ready.get_future().wait();
    // Cancelling and joining fall inside the timed call, so the figure includes the shutdown.
    cancel->signal();
    t.join();
  });

  std::printf("load average: %s\n", bench::load_average().c_str());
  std::printf("grab %dx%d: xshm %.2f ms, XGetImage %.2f ms, ratio %.2f (goal <= 0.2)\n", m.width, m.height, shm, plain,
              shm / plain);
  std::printf("drag step (400x300 +4 px): %.2f ms, full repaint %.2f ms, ratio %.2f (goal <= 0.15)\n", step, full,
              step / full);
  std::printf("jpeg encode q95 %dx%d: %.2f ms\n", image->width, image->height, jpeg);
  std::printf("request -> overlay shown (2 monitors, cancelled after): %.2f ms\n", shown);
  return 0;
}
