/*
 * Freezes monitors into JPEG files and in-memory images, and looks after the one pending session.
 * spawn_monitor_captures runs capture_monitor_to_jpeg in one blocking task a monitor and hands the
 * gathered results to a callback. store_pending_session swaps a session in, pending_session_copy
 * reads it, and clear_pending_session ends it, deletes its files and arms a timer that closes idle
 * overlay windows; stop_overlay_idle_cleanup disarms that timer. Session and timer id live in app
 * states with a mutex each, and file deletion, timer cancelling and window calls happen after
 * unlocking.
 */
#include "commands/screenshot/capture_session.h"

#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <mutex>

#include "commands/ocr/ocr_window.h"
#include "hooks/capture_pointer.h"
#include "logging/logging.h"
#include "support/temp_files.h"

namespace velnor::screenshot {
namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// %g drops trailing zeros: 1.5 prints as "1.5" and 1.0 as "1", where std::to_string would give
// "1.000000".
std::string format_scale(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Quality 95, 4:2:0, from the RGBA rows (the alpha byte is skipped).
Outcome<> write_jpeg(const std::string& path, const platform::RgbaImage& image) {
  tjhandle tj = tjInitCompress();
  if (tj == nullptr) return fail(std::string(tjGetErrorStr2(nullptr)));
  // A null buffer makes tjCompress2 allocate one, which has to go back through tjFree on each way
  // out.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, image.rgba.data(), image.width, image.width * 4, image.height, TJPF_RGBX, &jpeg, &size,
                       TJSAMP_420, 95, TJFLAG_FASTDCT);
  // Copied before tjDestroy, since the message is stored in the handle.
  std::string error = rc != 0 ? tjGetErrorStr2(tj) : "";
  tjDestroy(tj);
  if (rc != 0) {
    tjFree(jpeg);
    return fail("encode JPEG to " + path + ": " + error);
  }
  // Truncates the file the caller has already created, so the permissions it was created with
  // stay.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    tjFree(jpeg);
    return fail("create " + path + ": " + std::strerror(errno));
  }
  size_t written = std::fwrite(jpeg, 1, size, f);
  std::fclose(f);
  tjFree(jpeg);
  // A full disk can end the write early; the caller then removes the partial file.
  if (written != size) return fail("encode JPEG to " + path + ": short write");
  return ok_status();
}

// Goes through the labels screenshot-0 to screenshot-7. A failure is logged and the loop carries
// on, so one stuck window does not keep the others open.
void close_idle_overlay_windows(app::AppHandle& app) {
  log::info(kLogTarget, "[overlay] idle timeout reached, closing screenshot fallback windows");
  for (int i = 0; i < kMaxOverlayWindows; ++i) {
    const std::string label = overlay_label(size_t(i));
    auto closed = on_ui(app, [&app, label]() -> Result<bool> {
      auto& windows = *app.platform().windows;
      // A label without a window gives false, which is neither logged nor an error.
      if (!windows.exists(label)) return false;
      auto r = windows.request_close(label);
      if (!r) return fail(r.error());
      return true;
    });
    if (!closed) {
      log::warn(kLogTarget, "[overlay] failed to close " + label + ": " + closed.error());
    } else if (*closed) {
      log::info(kLogTarget, "[overlay] closed idle window " + label);
    }
  }
}

// Arming again restarts the wait: the new timer's id replaces the old one under the lock, and the
// old timer is then cancelled, so repeated clears do not pile up timers. `app` is held by
// reference and must outlive the timer.
void arm_overlay_idle_cleanup(app::AppHandle& app) {
  auto& cleanup = app.state<OverlayCleanupState>();
  auto* clock = app.platform().clock;
  uint64_t id = clock->call_after(kOverlayIdleCleanupMs, [&app] { close_idle_overlay_windows(app); });
  std::optional<uint64_t> previous;
  {
    std::lock_guard lock(cleanup.mutex);
    previous = cleanup.timer_id;
    cleanup.timer_id = id;
  }
  if (previous) clock->cancel(*previous);
}

}  // namespace

std::string overlay_label(size_t index) { return "screenshot-" + std::to_string(index); }

void to_json(json& out, const ScreenshotMonitor& m) {
  out = json{{"index", m.index},         {"path", m.path},          {"width", m.width},
             {"height", m.height},       {"dpi", double(m.dpi)},    {"monitor_x", m.monitor_x},
             {"monitor_y", m.monitor_y}};
}

// The in-memory images stay out of the JSON; receivers get the JPEG paths in the monitor records.
void to_json(json& out, const ScreenshotSession& s) {
  out = json{{"session_id", s.session_id}, {"initial_active_index", s.initial_active_index}, {"monitors", s.monitors}};
}

// Keys are camelCase here and in the cancel payload, but snake_case for the session and monitors
// above; changing either style changes what receivers see.
void to_json(json& out, const CaptureDonePayload& p) {
  out = json{{"sessionId", p.session_id},
             {"croppedPath", p.cropped_path},
             {"cropWidth", p.crop_width},
             {"cropHeight", p.crop_height}};
}

void to_json(json& out, const CaptureCancelPayload& p) {
  out = json{{"sessionId", p.session_id}};
  // Without an error the key is absent, not null.
  if (p.error) out["error"] = *p.error;
}

Result<MonitorCapture> capture_monitor_to_jpeg(platform::Screen& screen, const platform::Monitor& monitor,
                                               uint64_t index, int64_t now_ms) {
  const auto start = Clock::now();
  auto image = screen.capture(monitor);
  if (!image) return fail("capture monitor " + std::to_string(index) + " failed: " + image.error());
  const int64_t capture_ms = ms_since(start);
  // This is the value the record carries in its `dpi` field and the log prints as dpi.
  const double scale = monitor.page_scale;
  const int32_t x = monitor.bounds.x, y = monitor.bounds.y;
  // Private folder, exclusive 0600 file: nobody else reads the screen or plants a link.
  auto path = temp::create_temp_file("ocr-" + std::to_string(std::max<int64_t>(now_ms, 0)) + "-" +
                                         std::to_string(index) + "-",
                                     ".jpg");
  if (!path) return fail(path.error());
  auto written = write_jpeg(path->string(), **image);
  if (!written) {
    // The error_code overload does not throw, and its result is dropped so that the JPEG error is
    // the one reported.
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    return fail(written.error());
  }
  const int64_t total_ms = ms_since(start);
  const auto& img = **image;
  log::info(kLogTarget, "[ocr-timing] capture_monitor[" + std::to_string(index) + "]: " + std::to_string(img.width) +
                            "x" + std::to_string(img.height) + " dpi=" + format_scale(scale) + " pos=(" +
                            std::to_string(x) + ", " + std::to_string(y) + ") | capture=" +
                            std::to_string(capture_ms) + "ms save=" + std::to_string(total_ms - capture_ms) +
                            "ms total=" + std::to_string(total_ms) + "ms");
  MonitorCapture out;
  out.record = ScreenshotMonitor{path->string(), index, uint32_t(img.width), uint32_t(img.height), float(scale), x, y};
  out.image = *image;
  return out;
}

void spawn_monitor_captures(app::AppHandle& app, const std::vector<platform::Monitor>& monitors,
                            std::function<void(std::vector<Result<MonitorCapture>>)> done) {
  // Shared by the tasks through a shared_ptr, so it lives until the last one lets go. `mutex`
  // guards `results` and `remaining`; a slot is empty until its task has finished.
  struct Join {
    std::mutex mutex;
    std::vector<std::optional<Result<MonitorCapture>>> results;
    size_t remaining = 0;
    std::function<void(std::vector<Result<MonitorCapture>>)> done;
  };
  auto join = std::make_shared<Join>();
  join->results.resize(monitors.size());
  join->remaining = monitors.size();
  join->done = std::move(done);
  // Read once, so the files of one capture share the same time in their names and differ by index.
  const int64_t now_ms = app.platform().clock->now_ms();
  for (size_t i = 0; i < monitors.size(); ++i) {
    // The monitor is copied into the task, but `app` is a reference and must outlive it. The task
    // that finishes last calls `done`, so the list needs at least one monitor.
    app.runtime().spawn_blocking([&app, join, monitor = monitors[i], i, now_ms] {
      Result<MonitorCapture> r = fail(std::string("capture task join failed: task panicked"));
      // An exception becomes this monitor's error instead of leaving the task, so `remaining`
      // still reaches zero and `done` still runs.
      try {
        r = capture_monitor_to_jpeg(*app.platform().screen, monitor, i, now_ms);
      } catch (const std::exception& e) {
        r = fail(std::string("capture task join failed: ") + e.what());
      }
      std::vector<Result<MonitorCapture>> all;
      {
        std::lock_guard lock(join->mutex);
        join->results[i] = std::move(r);
        // With three monitors the first two tasks see 2 and 1 and return; the third sees 0, when
        // the slots are all filled and can be dereferenced.
        if (--join->remaining != 0) return;
        for (auto& slot : join->results) all.push_back(std::move(*slot));
      }
      // Called outside the lock, so a slow callback does not run with the mutex held.
      join->done(std::move(all));
    });
  }
}

Result<platform::Point> read_cursor_position(app::AppHandle& app) {
  auto p = app.platform().screen->cursor_position();
  if (!p) return fail(std::string("GetCursorPos failed: the pointer position cannot be read"));
  return *p;
}

std::vector<ScreenshotMonitor> copy_monitor_records(const std::vector<ScreenshotMonitor>& records) { return records; }

uint64_t initial_active_index(const std::vector<ScreenshotMonitor>& monitors, platform::Point c) {
  for (size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    // Sums are made in 64 bits so that left + width cannot overflow. With two 1920-wide monitors
    // side by side, x = 1919 belongs to the first and x = 1920 to the second.
    if (int64_t(c.x) >= m.monitor_x && int64_t(c.x) < int64_t(m.monitor_x) + m.width && int64_t(c.y) >= m.monitor_y &&
        int64_t(c.y) < int64_t(m.monitor_y) + m.height) {
      return i;
    }
  }
  // Also the answer for a point in a gap between monitors and for an empty list, so 0 is not proof
  // that a monitor exists.
  return 0;
}

void delete_session_files(const std::vector<ScreenshotMonitor>& monitors) {
  for (const auto& m : monitors) {
    // Best effort: a failed delete is ignored and the remaining files are still tried.
    if (!m.path.empty()) (void)temp::delete_temp_file(m.path);
  }
}

void store_pending_session(app::AppHandle& app, ScreenshotSession session) {
  auto& state = app.state<PendingScreenshotState>();
  std::optional<ScreenshotSession> replaced;
  {
    std::lock_guard lock(state.mutex);
    // The old session is taken out under the lock and its files are deleted after it, so readers
    // do not wait for the disk.
    replaced = std::move(state.session);
    state.session = std::move(session);
  }
  if (replaced) delete_session_files(replaced->monitors);
}

std::optional<ScreenshotSession> pending_session_copy(app::AppHandle& app) {
  auto& state = app.state<PendingScreenshotState>();
  std::lock_guard lock(state.mutex);
  if (!state.session) return std::nullopt;
  ScreenshotSession copy;
  copy.monitors = copy_monitor_records(state.session->monitors);
  copy.images = state.session->images;
  copy.session_id = state.session->session_id;
  copy.initial_active_index = state.session->initial_active_index;
  return copy;
}

Result<bool> clear_pending_session(app::AppHandle& app, uint64_t session_id) {
  auto& state = app.state<PendingScreenshotState>();
  std::optional<ScreenshotSession> cleared;
  {
    std::lock_guard lock(state.mutex);
    if (!state.session) return false;
    // A late clear from an earlier session must not take away the one that has replaced it.
    if (state.session->session_id != session_id) {
      log::info(kLogTarget, "[ocr-timing] clear_pending_screenshot_session " + std::to_string(session_id) +
                                " ignored (current is " + std::to_string(state.session->session_id) + ")");
      return false;
    }
    cleared = std::move(state.session);
    // A moved-from optional still holds a value; without the reset the session would go on looking
    // pending.
    state.session.reset();
    log::info(kLogTarget, "[ocr-timing] cleared pending session " + std::to_string(session_id));
  }
  hooks::release_pointer_for_capture(session_id);  // the overlay pages are done with it
  delete_session_files(cleared->monitors);
  arm_overlay_idle_cleanup(app);
  ocr::show_ocr_window_after_cancelled_capture(app);  // nothing when the capture gave a region
  // A window that is missing, visible or focused gives false, and a failed UI call counts the
  // same, so the idle destroy is scheduled only for an OCR window known to be hidden.
  auto hidden_ocr = on_ui(app, [&app]() -> Result<bool> {
    auto s = app.platform().windows->state("ocr");
    if (!s) return false;
    return !s->visible && !s->focused;
  });
  if (hidden_ocr && *hidden_ocr) ocr::schedule_ocr_idle_destroy(app);
  return true;
}

bool stop_overlay_idle_cleanup(app::AppHandle& app) {
  auto& cleanup = app.state<OverlayCleanupState>();
  std::optional<uint64_t> id;
  {
    std::lock_guard lock(cleanup.mutex);
    // The swap takes the id and leaves the state empty in one step, so two callers cannot both
    // cancel the same timer.
    id.swap(cleanup.timer_id);
  }
  if (!id) return false;
  app.platform().clock->cancel(*id);
  log::debug(kLogTarget, "[overlay] cancelled idle cleanup timer (new session)");
  return true;
}

}  // namespace velnor::screenshot
