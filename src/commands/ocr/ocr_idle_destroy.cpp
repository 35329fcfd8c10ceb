/*
 * Releases a hidden OCR window by destroying it after a quiet period, and logs process memory
 * around that step. Scheduling bumps a shared version and swaps in a new timer; a timer that fires
 * compares its captured version with the current one and looks at the window and the pending
 * session before it acts. One checkpoint is logged before the destroy and two delayed ones after
 * it.
 */
#include "commands/ocr/ocr_idle_destroy.h"

#include <cstdio>

#include "commands/ocr/ocr_states.h"
#include "commands/screenshot/capture_session.h"
#include "commands/screenshot/screenshot_states.h"
#include "logging/logging.h"

namespace velnor::ocr {
namespace {

std::string mb(uint64_t bytes) {
  // 1572864 bytes give "1.5". The largest 64-bit count needs 16 characters, so the buffer cannot
  // cut a number short.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", double(bytes) / 1048576.0);
  return buf;
}

std::string mb(const std::optional<uint64_t>& bytes) { return bytes ? mb(*bytes) : std::string("n/a"); }

}  // namespace

std::string memory_checkpoint_line(const std::string& phase, const diagnostics::ProcessMemorySnapshot& s) {
  // Without a root process both of its sizes print as 0.0; "n/a" is left for a private size that
  // holds no value.
  const uint64_t root_ws = s.root ? s.root->working_set_bytes : 0;
  const std::optional<uint64_t> root_private = s.root ? s.root->private_bytes : std::optional<uint64_t>(0);
  return "[ocr-memory] phase=" + phase + " root_pid=" + std::to_string(s.root_pid) + " root_ws_mb=" + mb(root_ws) +
         " root_private_mb=" + mb(root_private) + " tree_processes=" + std::to_string(s.totals.process_count) +
         " tree_ws_mb=" + mb(s.totals.working_set_bytes) + " tree_private_mb=" + mb(s.totals.private_bytes) +
         " webview2_processes=" + std::to_string(s.webview_totals.process_count) +
         " webview2_ws_mb=" + mb(s.webview_totals.working_set_bytes) +
         " webview2_private_mb=" + mb(s.webview_totals.private_bytes);
}

void log_memory_checkpoint(const std::string& phase) {
  // Tested before the snapshot is taken, so a disabled Info level does not pay for one.
  if (!log::enabled(log::Level::Info, kOcrWindowLogTarget)) return;
  log::info(kOcrWindowLogTarget, memory_checkpoint_line(phase, diagnostics::debug_process_memory_snapshot()));
}

void delayed_memory_checkpoint(app::AppHandle& app, const std::string& phase, int64_t delay_ms) {
  app.platform().clock->call_after(delay_ms, [phase] { log_memory_checkpoint(phase); });
}

void schedule_ocr_idle_destroy(app::AppHandle& app) {
  // fetch_add returns the old value: from 4 the counter goes to 5 and 5 is captured. A later call
  // makes it 6, so this timer would then fail its check even if cancelling came too late.
  const uint64_t captured = app.state<OcrIdleDestroyVersion>().value.fetch_add(1) + 1;
  auto* clock = app.platform().clock;
  uint64_t id = clock->call_after(kOcrIdleDestroyMs, [&app, captured] { ocr_idle_destroy(app, captured); });
  auto& slot = app.state<OcrIdleCleanupState>();
  std::optional<uint64_t> previous;
  {
    // Reading the old id and storing the new one under one lock keeps two concurrent calls from
    // picking up the same previous timer.
    std::lock_guard lock(slot.mutex);
    previous = slot.timer_id;
    slot.timer_id = id;
  }
  if (previous) clock->cancel(*previous);
}

void ocr_idle_destroy(app::AppHandle& app, uint64_t captured) {
  const uint64_t now = app.state<OcrIdleDestroyVersion>().value.load();
  bool pending;
  {
    auto& state = app.state<screenshot::PendingScreenshotState>();
    std::lock_guard lock(state.mutex);
    pending = state.session.has_value();
  }
  auto looks = screenshot::on_ui(app, [&app]() -> Result<std::pair<bool, bool>> {
    auto s = app.platform().windows->state("ocr");
    if (!s) return fail(std::string("no ocr window"));
    return std::make_pair(s->visible, s->focused);
  });
  if (!looks) return;  // the window is gone already
  // Nothing is rearmed here, so a window that is kept waits for the next schedule call.
  if (looks->second || pending || looks->first || now != captured) return;
  log::info(kOcrWindowLogTarget, "[ocr] idle 180s while hidden → destroying window");
  log_memory_checkpoint("idle_destroy.before_destroy");
  auto destroyed = screenshot::on_ui(app, [&app]() { return app.platform().windows->destroy("ocr"); });
  if (!destroyed) {
    log::warn(kOcrWindowLogTarget, "[ocr] failed to destroy idle window: " + destroyed.error());
    return;
  }
  delayed_memory_checkpoint(app, "idle_destroy.after_destroy+1000ms", 1000);
  delayed_memory_checkpoint(app, "idle_destroy.after_destroy+3000ms", 3000);
}

}  // namespace velnor::ocr
