// Small window, process and monitor queries the selection pipeline and the
// capsule commands share. Each answers an absent value instead of failing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hooks/monitor_info.h"
#include "platform/platform.h"
#include "selection_capture/selection_types.h"
#include "support/json.h"

namespace velnor::hooks {

// The lower-cased file name of the process's executable ("gedit"); none for pid 0.
std::optional<std::string> process_image_path(platform::Platform& platform, uint32_t pid);
// The window's WM_CLASS class.
std::optional<std::string> window_class_name(platform::Platform& platform, int64_t hwnd);
// _NET_WM_NAME, else WM_NAME, at most 511 characters; none when empty.
std::optional<std::string> window_title(platform::Platform& platform, int64_t hwnd);
// The given title, else the active window's.
std::optional<std::string> title_or_foreground_title(platform::Platform& platform, std::optional<std::string> title);

struct RootWindowInfo {
  std::optional<int64_t> hwnd;
  std::optional<uint32_t> pid;  // absent when 0
  std::optional<std::string> window_class;
};
// The top-level client window that holds `hwnd`, its process and class.
RootWindowInfo root_window_info(platform::Platform& platform, int64_t hwnd);

// The window record of the top-level window `hwnd` (the one under the
// point), named `process` when that is not empty; none for handle 0.
std::optional<selection_capture::SelectionTarget> window_target_at_point(platform::Platform& platform, int64_t hwnd,
                                                                         uint32_t pid, const std::string& process,
                                                                         int32_t x, int32_t y);

// The work area of the monitor at (else nearest) the point.
std::optional<MonitorInfo> monitor_at_point(platform::Platform& platform, int32_t x, int32_t y);
// {x, y, width, height}
json write_work_area(const MonitorInfo& monitor);

// Whether a process-list entry names the process: whole-name equality
// ignoring case, with or without ".exe" on either side.
bool process_list_entry_matches(const std::string& process, const std::string& entry);

}  // namespace velnor::hooks
