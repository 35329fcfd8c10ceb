/*
 * Answers window and process queries from state that a caller scripts beforehand. A probe joins
 * two sources: the UI-loop flags kept here and the window data held by the Windows object passed
 * in. The process half returns what the setters stored. Each class guards its own fields with its
 * own mutex.
 */
#include "platform/fake/fake_diagnostics.h"

#include <unistd.h>

namespace velnor::platform {

NativeWindowProbe FakeWindowProbes::probe(uint64_t native_handle) {
  NativeWindowProbe out;
  {
    std::lock_guard lock(mutex_);
    out.is_hung_app_window = hung_;
    out.wm_null_responsive = responsive_ && !hung_;
    // A held loop that is not yet hung reports 250 ms; a responsive or a hung one reports 0. Hung
    // wins over responsive, so set_ui_loop(true, true) still gives wm_null_responsive false.
    out.wm_null_elapsed_ms = out.wm_null_responsive ? 0 : (hung_ ? 0 : 250);
    out.thread_id = thread_id_;
  }
  for (const auto& [label, handle] : windows_.native_handles()) {
    if (handle != native_handle) continue;
    auto state = windows_.state(label);
    if (!state) break;
    out.is_window = true;
    out.is_visible = state->visible;
    out.is_iconic = state->minimized;
    out.is_zoomed = state->maximized;
    out.process_id = static_cast<uint32_t>(getpid());
    const Rect& f = state->frame;
    // Edges, not sizes: x 100 with width 800 gives a right edge of 900.
    out.rect = NativeWindowRect{f.x, f.y, f.x + f.width, f.y + f.height};
    return out;
  }
  out.wm_null_responsive = false;  // no window to answer
  return out;
}

void FakeWindowProbes::set_ui_loop(bool responsive, bool hung) {
  std::lock_guard lock(mutex_);
  responsive_ = responsive;
  hung_ = hung;
}

void FakeWindowProbes::set_thread_id(uint32_t tid) {
  std::lock_guard lock(mutex_);
  thread_id_ = tid;
}

std::vector<ProcessEntry> FakeProcesses::snapshot() {
  std::lock_guard lock(mutex_);
  return processes_;
}

std::optional<std::vector<uint8_t>> FakeProcesses::icon_png(const std::string& exe_path) {
  std::lock_guard lock(mutex_);
  // Recorded before the lookup, so requests for paths without an icon are listed too.
  icon_requests_.push_back(exe_path);
  auto it = icons_.find(exe_path);
  if (it == icons_.end()) return std::nullopt;
  return it->second;
}

void FakeProcesses::set_processes(std::vector<ProcessEntry> processes) {
  std::lock_guard lock(mutex_);
  processes_ = std::move(processes);
}

void FakeProcesses::set_icon(const std::string& exe_path, std::vector<uint8_t> png) {
  std::lock_guard lock(mutex_);
  icons_[exe_path] = std::move(png);
}

std::vector<std::string> FakeProcesses::icon_requests() const {
  std::lock_guard lock(mutex_);
  return icon_requests_;
}

}  // namespace velnor::platform
