// The capture session: every monitor frozen at one moment, kept as a JPEG
// for the overlay page and as RGBA in memory for the native overlay and the
// crop; reading, clearing and the overlay's idle clean-up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "commands/screenshot/screenshot_states.h"
#include "support/result.h"

namespace velnor::screenshot {

inline constexpr int64_t kOverlayIdleCleanupMs = 180'000;
inline constexpr int kMaxOverlayWindows = 8;

struct MonitorCapture {
  ScreenshotMonitor record;
  platform::SharedRgbaImage image;
};

// Grabs one monitor and writes its JPEG (quality 95) into the private
// temporary folder as "ocr-{epoch ms}-{index}-…jpg". Blocking.
Result<MonitorCapture> capture_monitor_to_jpeg(platform::Screen& screen, const platform::Monitor& monitor,
                                               uint64_t index, int64_t now_ms);

// Captures every monitor at once on the blocking pool; `done` gets the
// results in enumeration order once the last one is in (on a pool thread).
void spawn_monitor_captures(app::AppHandle& app, const std::vector<platform::Monitor>& monitors,
                            std::function<void(std::vector<Result<MonitorCapture>>)> done);

// The cursor, or "GetCursorPos failed: …".
Result<platform::Point> read_cursor_position(app::AppHandle& app);

std::vector<ScreenshotMonitor> copy_monitor_records(const std::vector<ScreenshotMonitor>& records);

// The first monitor that holds the point (right and bottom edges outside), else 0.
uint64_t initial_active_index(const std::vector<ScreenshotMonitor>& monitors, platform::Point cursor);

// Puts the session in place of any pending one; the replaced one's JPEGs are deleted.
void store_pending_session(app::AppHandle& app, ScreenshotSession session);

// A copy of the pending session (records copied, images shared).
std::optional<ScreenshotSession> pending_session_copy(app::AppHandle& app);

// Clears the pending session when it has this id: its JPEGs are deleted,
// the overlay idle clean-up is armed and a hidden OCR window's idle destroy
// too. False when nothing was cleared.
Result<bool> clear_pending_session(app::AppHandle& app, uint64_t session_id);

// Stops a pending idle clean-up; true when there was one.
bool stop_overlay_idle_cleanup(app::AppHandle& app);

// The JPEG files of the session's monitors are removed (the crops stay).
void delete_session_files(const std::vector<ScreenshotMonitor>& monitors);

// Runs a window call on the UI thread and waits for it (10 s at most).
template <class F>
auto on_ui(app::AppHandle& app, F fn) -> decltype(fn()) {
  auto r = app.ui().run_sync(std::move(fn), std::chrono::seconds(10));
  if (!r) return fail(std::string("the UI thread did not answer within 10000ms"));
  return std::move(*r);
}

std::string overlay_label(size_t index);

}  // namespace velnor::screenshot
