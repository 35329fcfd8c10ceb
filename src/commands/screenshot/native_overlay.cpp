/*
 * Lets the user pick a region in native windows on a thread of its own.
 * spawn_native_overlay_thread starts it; overlay_body opens the windows, shows the first look,
 * signals ready and loops over input, while OverlayRunner turns each input into a selection step
 * and repaints what it asks for. Another thread cancels through the entry registered in
 * active_slot, whose OverlayCancel sets a flag and wakes the input wait. Errors returned by the
 * body go out on the ready channel, and finished outcomes on the result channel.
 */
#include "commands/screenshot/native_overlay.h"

#include <pthread.h>

#include <chrono>
#include <future>
#include <thread>

#include "commands/screenshot/overlay_scene.h"
#include "commands/screenshot/overlay_selection.h"
#include "hooks/capture_pointer.h"
#include "logging/logging.h"
#include "logging/thread_guard.h"

namespace velnor::screenshot {
namespace {

using Clock = std::chrono::steady_clock;

// Holds one registered overlay at most; `mutex` guards `entry`, and signalling happens after it is
// released.
struct Slot {
  std::mutex mutex;
  std::optional<ActiveNativeOverlay> entry;
};

Slot& active_slot() {
  static Slot slot;  // NATIVE_OVERLAY_ACTIVE
  return slot;
}

void signal_entry(const ActiveNativeOverlay& entry, const std::string& reason) {
  entry.cancel->signal();
  log::info(kNativeLogTarget, "[ocr-timing] native_overlay.cancel_signal session=" +
                                  std::to_string(entry.session_id) + " reason=" + reason);
}

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

constexpr int64_t kSlowPaintMs = 17;
// Counted per overlay over all its windows, so slow painting cannot flood the log. The "/5" in the
// log text repeats this number.
constexpr int kSlowPaintLogLimit = 5;

// One overlay while it is shown: its windows, their scenes and the selection.
class OverlayRunner {
 public:
  // Keeps references to `run` and `windows`, so both must outlive its use. `selection_` is built
  // before the body runs, which is why the scenes can take their monitors from it; their image
  // stays null until wait_frozen fills it.
  OverlayRunner(const NativeOverlayRun& run, platform::OverlayWindows& windows, Clock::time_point started)
      : run_(run),
        windows_(windows),
        selection_(monitor_rects(run.session), size_t(run.session.initial_active_index), run.metrics),
        started_(started) {
    for (size_t i = 0; i < run.session.monitors.size(); ++i) {
      scenes_.push_back(SceneWindow{selection_.monitors()[i], i, nullptr});
    }
  }

  static std::vector<platform::Rect> monitor_rects(const ScreenshotSession& s) {
    std::vector<platform::Rect> out;
    for (const auto& m : s.monitors) out.push_back({m.monitor_x, m.monitor_y, int32_t(m.width), int32_t(m.height)});
    return out;
  }

  void paint(size_t window, const platform::Rect& area) {
    const auto t = Clock::now();
    // The scene goes into the back buffer first and the same area is then put on screen. Inputs
    // that lead to drawing pass wait_frozen beforehand, so the scene has its image by now.
    draw_overlay_scene(windows_.buffer(window), scenes_[window], selection_.selection(), selection_.active(), area);
    windows_.put(window, area);
    const int64_t ms = ms_since(t);
    note_first_paint();
    if (ms >= kSlowPaintMs && slow_paint_logs_ < kSlowPaintLogLimit) {
      ++slow_paint_logs_;
      log::info(kNativeLogTarget, "[ocr-timing] native_overlay.paint_slow session=" + session() + " monitor=" +
                                      std::to_string(window) + " paint=" + std::to_string(ms) + "ms dirty=" +
                                      std::to_string(area.width) + "x" + std::to_string(area.height) +
                                      " back_buffer_reused=true count=" + std::to_string(slow_paint_logs_) + "/5");
    }
  }

  // Once per overlay, for whichever window reaches the screen first.
  void note_first_paint() {
    if (first_paint_done_) return;
    first_paint_done_ = true;
    log::info(kNativeLogTarget, "[ocr-timing] native_overlay.first_paint session=" + session() +
                                    " elapsed=" + std::to_string(ms_since(started_)) + "ms");
  }

  void paint_all() {
    // Areas are relative to the window, so a full repaint starts at 0, 0 wherever the monitor lies
    // on the desktop.
    for (size_t i = 0; i < scenes_.size(); ++i) paint(i, {0, 0, scenes_[i].monitor.width, scenes_[i].monitor.height});
  }

  // The first look, drawn from the captured images into every back buffer
  // at once (one thread a monitor) before the windows are shown with it.
  void draw_first_look() {
    std::vector<std::future<void>> drawing;
    for (size_t i = 0; i < scenes_.size(); ++i) {
      // The buffer is fetched on this thread before the task starts; each task then writes to the
      // buffer of its own window.
      drawing.push_back(std::async(std::launch::async, [this, i, buffer = windows_.buffer(i)] {
        // The qualifier is needed because the member function of the same name hides the free one.
        screenshot::draw_first_look(buffer, *run_.session.images[i], scenes_[i].monitor, i == selection_.active());
      }));
    }
    // get() waits for the drawing and passes on an exception thrown in it.
    for (auto& d : drawing) d.get();
  }

  // Every later scene is drawn from the frozen images, converted (one thread
  // a monitor) while the first look goes to the screen.
  void start_freezing() {
    for (const auto& image : run_.session.images) {
      // The lambda holds its own handle to the captured image. Futures from std::async wait in
      // their destructor, so the runner does not go away while a conversion is still running.
      freezing_.push_back(std::async(std::launch::async, [image] { return std::make_unique<FrozenImage>(*image); }));
    }
  }

  // The first call blocks until the conversions are done; clearing `freezing_` turns later calls
  // into no-ops. `frozen_` owns the images through unique_ptr, so the raw pointers in the scenes
  // stay valid while the vector grows.
  void wait_frozen() {
    for (size_t i = 0; i < freezing_.size(); ++i) {
      frozen_.push_back(freezing_[i].get());
      scenes_[i].image = frozen_.back().get();
    }
    freezing_.clear();
  }

  // Draws what a step asks; true when it finished the overlay.
  bool apply(const OverlayStep& step) {
    // Nothing is drawn for a finishing step, as the windows close next.
    if (step.finished()) return true;
    if (step.repaint_all) {
      paint_all();
    } else {
      for (const auto& [window, area] : step.areas) paint(window, area);
    }
    return false;
  }

  OverlayStep handle(const platform::OverlayInput& in) {
    using K = platform::OverlayInputKind;
    // A repaint puts back what is already in the buffer, so it need not wait and the first look
    // can be restored during the conversion.
    if (in.kind != K::Repaint) wait_frozen();
    switch (in.kind) {
      case K::Press:
        return selection_.press(in.window, in.point, in.button, in.time_ms);
      case K::Motion:
        return selection_.motion(in.point);
      case K::Release:
        return selection_.release(in.point, in.button);
      case K::Key:
        return selection_.key(in.key);
      case K::Close:
        return selection_.close();
      case K::Repaint:
        // The back buffer holds the current scene: put it again.
        if (in.window < scenes_.size()) {
          windows_.put(in.window, in.area);
          note_first_paint();
        }
        return {};
    }
    return {};
  }

  std::string session() const { return std::to_string(run_.session.session_id); }

 private:
  const NativeOverlayRun& run_;
  platform::OverlayWindows& windows_;
  OverlaySelection selection_;
  std::vector<SceneWindow> scenes_;
  std::vector<std::future<std::unique_ptr<FrozenImage>>> freezing_;
  std::vector<std::unique_ptr<FrozenImage>> frozen_;
  Clock::time_point started_;
  bool first_paint_done_ = false;
  int slow_paint_logs_ = 0;
};

NativeOverlayResult make_result(NativeOverlayResult::Kind kind, Clock::time_point started) {
  NativeOverlayResult r;
  r.kind = kind;
  // Measured from the start of the thread, so it includes opening the windows.
  r.input_ms = uint64_t(std::max<int64_t>(ms_since(started), 0));
  return r;
}

// The body; an error text ends it before the ready signal.
Result<std::optional<NativeOverlayResult>> overlay_body(NativeOverlayRun& run, ReadyChannel::Sender& ready,
                                                        Clock::time_point started) {
  const auto& session = run.session;
  // Both lists are indexed by the same monitor number when the first look is drawn.
  if (session.monitors.size() != session.images.size()) {
    return fail(std::string("native overlay monitors/images length mismatch"));
  }
  // A cancel seen before the windows are attached ends as an error; from the attach on it becomes
  // a Cancelled result.
  if (run.cancel->requested()) return fail(std::string("native overlay cancelled before create"));
  if (run.overlays == nullptr) return fail(std::string("native overlay windows are not available on this platform"));
  auto opened = run.overlays->open(OverlayRunner::monitor_rects(session));
  if (!opened) return fail("create overlay windows failed: " + opened.error());
  if (run.cancel->requested()) return fail(std::string("native overlay cancelled during bitmap prepare"));
  std::unique_ptr<platform::OverlayWindows> windows = std::move(*opened);
  run.cancel->attach(windows.get());
  // Detaching comes before destroying: attach takes the mutex that signal holds while waking, so
  // another thread cannot wake windows that are gone. The runner must not be used after this.
  auto close = [&] {
    hooks::release_pointer_for_capture(session.session_id);
    run.cancel->attach(nullptr);
    windows.reset();
    clear_native_overlay(session.session_id);
  };
  // Catches a cancel that came between the check above and the attach.
  if (run.cancel->requested()) {
    close();
    return std::optional<NativeOverlayResult>(make_result(NativeOverlayResult::Kind::Cancelled, started));
  }
  OverlayRunner runner(run, *windows, started);
  runner.draw_first_look();
  // An index past the last monitor falls back to the first window.
  const size_t keyboard = session.initial_active_index < session.monitors.size() ? session.initial_active_index : 0;
  hooks::hold_pointer_for_capture(session.session_id);
  auto shown = windows->show(keyboard);
  if (!shown) {
    close();
    return fail("show overlay windows failed: " + shown.error());
  }
  runner.note_first_paint();
  log::info(kNativeLogTarget, "[ocr-timing] native_overlay.windows_ready session=" + runner.session() + " windows=" +
                                  std::to_string(session.monitors.size()) + " init=" +
                                  std::to_string(ms_since(started)) + "ms");
  // Sent once the windows are up and before the conversions start, so the receiver does not wait
  // for those.
  ready.send(ok_status());
  runner.start_freezing();
  std::optional<NativeOverlayResult> result;
  while (!result) {
    auto in = windows->next_input();
    if (!in) {
      // Ready has been sent by now, so an input failure travels as a Failed result, not as an
      // error.
      auto r = make_result(NativeOverlayResult::Kind::Failed, started);
      r.message = "native overlay input failed: " + in.error();
      result = r;
      break;
    }
    // Checked before the input is handled, so a cancel wins over a click that arrived with it.
    if (run.cancel->requested()) {
      result = make_result(NativeOverlayResult::Kind::Cancelled, started);
      break;
    }
    // The wait can end without an input; the loop then simply waits again.
    if (!in->has_value()) continue;
    OverlayStep step = runner.handle(**in);
    if (!runner.apply(step)) continue;
    if (step.selected) {
      auto r = make_result(NativeOverlayResult::Kind::Selected, started);
      r.rect = {step.selected->x, step.selected->y, uint32_t(step.selected->width), uint32_t(step.selected->height)};
      result = r;
    } else {
      // A finished step without a selection means the user gave up.
      result = make_result(NativeOverlayResult::Kind::Cancelled, started);
    }
  }
  close();  // the windows are gone before the result leaves the thread
  return result;
}

}  // namespace

void OverlayCancel::signal() {
  // The flag is set before the wake, so the woken loop finds it.
  requested_.store(true);
  std::lock_guard lock(mutex_);
  if (windows_) windows_->wake();
}

void OverlayCancel::attach(platform::OverlayWindows* windows) {
  std::lock_guard lock(mutex_);
  windows_ = windows;
  // Covers a signal that came while no windows were attached: it could set only the flag, so the
  // wake is made up for here.
  if (windows_ && requested_.load()) windows_->wake();
}

Outcome<> register_native_overlay(ActiveNativeOverlay entry) {
  auto& slot = active_slot();
  std::lock_guard lock(slot.mutex);
  // Takes the place of an earlier entry without signalling it.
  slot.entry = std::move(entry);
  return ok_status();
}

void clear_native_overlay(uint64_t session_id) {
  auto& slot = active_slot();
  std::lock_guard lock(slot.mutex);
  // The id check keeps an overlay that ends late from removing the entry of a newer one.
  if (slot.entry && slot.entry->session_id == session_id) slot.entry.reset();
}

void signal_native_overlay_cancel(const std::string& reason) {
  std::optional<ActiveNativeOverlay> entry;
  {
    auto& slot = active_slot();
    std::lock_guard lock(slot.mutex);
    // Swapping the entry out means it is signalled once from here, and a second call finds the
    // slot empty.
    entry.swap(slot.entry);
  }
  if (entry) signal_entry(*entry, reason);
}

void cancel_native_overlay_session(uint64_t session_id, const std::string& reason) {
  std::optional<ActiveNativeOverlay> entry;
  {
    auto& slot = active_slot();
    std::lock_guard lock(slot.mutex);
    // An entry of another session stays registered and is not signalled.
    if (slot.entry && slot.entry->session_id == session_id) entry.swap(slot.entry);
  }
  if (entry) signal_entry(*entry, reason);
}

void run_native_overlay_thread(NativeOverlayRun run, ReadyChannel::Sender ready, ResultChannel::Sender result) {
  const auto started = Clock::now();
  const uint64_t session_id = run.session.session_id;
  std::optional<std::string> error;
  std::optional<NativeOverlayResult> outcome;
  const bool panicked = run_guarded("native-screenshot-overlay", [&] {
    auto r = overlay_body(run, ready, started);
    if (!r) {
      error = r.error();
    } else {
      outcome = std::move(*r);
    }
  });
  if (panicked) error = "native overlay thread panicked";
  // Error and exception paths may not have reached close(); after a normal end the entry is
  // already gone and this does nothing.
  clear_native_overlay(session_id);
  if (error) {
    ready.send(fail(*error));
    log::warn(kNativeLogTarget,
              "[ocr-timing] native_overlay.thread_failed session=" + std::to_string(session_id) + " error=" + *error);
  }
  if (outcome) result.send(std::move(*outcome));
}

Outcome<> spawn_native_overlay_thread(NativeOverlayRun run, ReadyChannel::Sender ready, ResultChannel::Sender result) {
  try {
    const uint64_t id = run.session.session_id;
    // `id` was read beforehand because `run` is moved into the thread; `mutable` lets the body
    // move the captures on.
    std::thread t([run = std::move(run), ready = std::move(ready), result = std::move(result), id]() mutable {
      // The kernel keeps 15 characters of a thread's name.
      const std::string name = "native-screenshot-overlay-" + std::to_string(id);
      // A longer name is refused as a whole, so it is cut to "native-screensh", which leaves the
      // session id out.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      run_native_overlay_thread(std::move(run), std::move(ready), std::move(result));
    });
    // Nobody joins the thread; what it has to report goes through the two channels.
    t.detach();
  } catch (const std::system_error& e) {
    return fail(std::string("spawn native screenshot overlay thread: ") + e.what());
  }
  return ok_status();
}

}  // namespace velnor::screenshot
