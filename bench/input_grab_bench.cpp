// How long a bound Ctrl+click holds the pointer frozen on Xvfb: from the
// hook's first read of the grabbed press to its flushed XAllowEvents. Sends
// 500 Ctrl+clicks through XTEST and prints p50 and p99. Run through
// bench/input_grab.sh, which starts the display.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/x11_input_hooks.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace velnor;
using namespace std::chrono_literals;

constexpr uint8_t kCtrlSet = 1u << 1;  // the modifier set of Ctrl alone

// The frozen times the hook reports, waited on one at a time.
class FreezeLog {
 public:
  void add(std::chrono::steady_clock::duration d) {
    std::lock_guard lock(mutex_);
    ms_.push_back(std::chrono::duration<double, std::milli>(d).count());
    changed_.notify_all();
  }
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return ms_.size() >= count; });
  }
  std::vector<double> take() {
    std::lock_guard lock(mutex_);
    return ms_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<double> ms_;
};

void report(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_GrabbedCtrlClickFrozen(benchmark::State& state) {
  auto hooks = platform::X11InputHooks::open({});
  Display* sender = XOpenDisplay(nullptr);
  if (!hooks || !sender) {
    if (sender) XCloseDisplay(sender);
    state.SkipWithError("needs an X display with XInput 2.2");
    return;
  }
  FreezeLog log;
  std::atomic<int> swallowed{0};
  hooks->set_freeze_observer([&](auto d) { log.add(d); });
  hooks->set_left_button_grabs(kCtrlSet);
  // Swallows the left press while Ctrl is held, as a bound mouse shortcut does.
  auto mouse = hooks->open_mouse([&](const platform::MouseInput& in) {
    const bool ctrl_click = in.kind == platform::MouseInputKind::LeftDown && hooks->logical_modifiers().left_ctrl;
    if (!ctrl_click) return platform::InputVerdict::PassOn;
    swallowed.fetch_add(1);
    return platform::InputVerdict::Consume;
  });
  if (!mouse) {
    XCloseDisplay(sender);
    state.SkipWithError("the mouse hook did not open");
    return;
  }
  std::thread loop([&] { (*mouse)->run(); });

  const KeyCode ctrl = XKeysymToKeycode(sender, XK_Control_L);
  XTestFakeMotionEvent(sender, -1, 200, 200, CurrentTime);
  XTestFakeKeyEvent(sender, ctrl, True, CurrentTime);
  XSync(sender, False);
  size_t clicks = 0;
  for (auto _ : state) {
    XTestFakeButtonEvent(sender, Button1, True, CurrentTime);
    XSync(sender, False);
    if (!log.wait_for(++clicks)) {
      state.SkipWithError("the grabbed press was not released within 10 s");
      break;
    }
    XTestFakeButtonEvent(sender, Button1, False, CurrentTime);
    XSync(sender, False);
  }
  XTestFakeKeyEvent(sender, ctrl, False, CurrentTime);
  XSync(sender, False);
  (*mouse)->stop();
  loop.join();
  XCloseDisplay(sender);
  report(state, log.take());
  state.counters["swallowed"] = swallowed.load();
}
BENCHMARK(BM_GrabbedCtrlClickFrozen)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
