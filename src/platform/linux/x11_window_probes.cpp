/*
 * Reports a window's state together with the responsiveness of the GLib main loop. UiLoopWatch
 * keeps the time of the loop's last sign of life, refreshed by a one-second timer and by each
 * answered ping. A probe reads the window first, then checks that time, and pings only a loop that
 * does not look hung. start must be called on the loop's own thread, because it records the
 * caller's thread id.
 */
#include "platform/linux/x11_window_probes.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace velnor::platform {

// Lives as long as the last no-op that may still run on the loop.
struct UiLoopWatch::Shared {
  std::atomic<int64_t> last_run_us{g_get_monotonic_time()};
  std::mutex mutex;
  std::condition_variable answered;
  uint64_t pings_answered = 0;
};

UiLoopWatch::UiLoopWatch() : shared_(std::make_shared<Shared>()) {}

// The timer holds a bare pointer to the shared state, so it has to be removed before shared_ lets
// go of it.
UiLoopWatch::~UiLoopWatch() {
  if (timer_) g_source_remove(timer_);
}

void UiLoopWatch::start() {
  thread_id_.store(static_cast<uint32_t>(syscall(SYS_gettid)));
  shared_->last_run_us.store(g_get_monotonic_time());
  // A repeated start refreshes the thread id and the time but keeps the one timer.
  if (timer_) return;
  timer_ = g_timeout_add(
      1000,
      [](gpointer data) -> gboolean {
        static_cast<Shared*>(data)->last_run_us.store(g_get_monotonic_time());
        return G_SOURCE_CONTINUE;
      },
      shared_.get());
}

// The timer refreshes the time about once a second, so a quiet limit near or below 1000 ms would
// call a healthy loop hung.
bool UiLoopWatch::hung(std::chrono::milliseconds quiet) const {
  int64_t silent_us = g_get_monotonic_time() - shared_->last_run_us.load();
  return silent_us >= static_cast<int64_t>(quiet.count()) * 1000;
}

std::pair<bool, uint64_t> UiLoopWatch::ping(std::chrono::milliseconds timeout) {
  auto started = std::chrono::steady_clock::now();
  uint64_t before;
  {
    std::lock_guard lock(shared_->mutex);
    // Read before the no-op is posted, so an answer that arrives before the wait begins still
    // counts.
    before = shared_->pings_answered;
  }
  // The no-op holds the shared state, so a late answer after the watch is gone stays harmless.
  auto* keep = new std::shared_ptr<Shared>(shared_);
  // Runs the no-op at once if the caller already owns the context, so the mutex must not be held
  // here.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& shared = **static_cast<std::shared_ptr<Shared>*>(data);
        shared.last_run_us.store(g_get_monotonic_time());
        {
          std::lock_guard lock(shared.mutex);
          ++shared.pings_answered;
        }
        shared.answered.notify_all();
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
  bool answered;
  {
    std::unique_lock lock(shared_->mutex);
    // A late no-op from an earlier ping can also satisfy this; it equally shows that the loop
    // runs.
    answered = shared_->answered.wait_for(lock, timeout, [&] { return shared_->pings_answered > before; });
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return {answered, static_cast<uint64_t>(elapsed.count())};
}

std::unique_ptr<X11WindowProbes> X11WindowProbes::open(UiLoopWatch& loop, const char* display_name) {
  auto reader = X11WindowReader::open(display_name);
  if (!reader) return nullptr;
  return std::unique_ptr<X11WindowProbes>(new X11WindowProbes(std::move(reader), loop));
}

NativeWindowProbe X11WindowProbes::probe(uint64_t native_handle) {
  NativeWindowProbe out;
  out.thread_id = loop_.thread_id();
  if (auto facts = reader_->read(native_handle)) {
    out.is_window = true;
    out.is_visible = facts->viewable;
    out.is_iconic = facts->hidden || facts->iconic;
    out.is_zoomed = facts->maximized_vert && facts->maximized_horz;
    out.process_id = facts->pid.value_or(0);
    if (facts->frame) {
      const Rect& f = *facts->frame;
      // Turns position and size into edges: 300 x 200 at (10, 20) becomes 10, 20, 310, 220.
      out.rect = NativeWindowRect{f.x, f.y, f.x + f.width, f.y + f.height};
    }
  }
  out.is_hung_app_window = loop_.hung();
  if (out.is_hung_app_window) return out;  // a hung loop is not asked (it would only time out)
  auto [answered, elapsed_ms] = loop_.ping(std::chrono::milliseconds(250));
  out.wm_null_responsive = answered;
  out.wm_null_elapsed_ms = elapsed_ms;
  return out;
}

}  // namespace velnor::platform
