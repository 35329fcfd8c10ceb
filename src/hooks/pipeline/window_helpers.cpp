#include "hooks/pipeline/window_helpers.h"

#include "support/text.h"
#include "support/unicode_case.h"

namespace velnor::hooks {
namespace {

constexpr size_t kMaxTitleChars = 511;

std::string first_code_points(const std::string& s, size_t limit) {
  std::string out;
  size_t n = 0;
  text::for_each_code_point(s, [&](char32_t, std::string_view bytes) {
    if (n++ < limit) out.append(bytes);
  });
  return out;
}

std::string without_exe(std::string name) {
  if (text::ends_with(name, ".exe")) name.resize(name.size() - 4);
  return name;
}

}  // namespace

std::optional<std::string> process_image_path(platform::Platform& platform, uint32_t pid) {
  if (pid == 0 || !platform.system) return std::nullopt;
  auto name = platform.system->process_name(pid);
  if (!name || name->empty()) return std::nullopt;
  const auto slash = name->find_last_of("/\\");
  return text::unicode_lower(slash == std::string::npos ? *name : name->substr(slash + 1));
}

std::optional<std::string> window_class_name(platform::Platform& platform, int64_t hwnd) {
  if (hwnd == 0 || !platform.system) return std::nullopt;
  auto facts = platform.system->window_facts(static_cast<uint64_t>(hwnd));
  if (!facts || facts->window_class.empty()) return std::nullopt;
  return facts->window_class;
}

std::optional<std::string> window_title(platform::Platform& platform, int64_t hwnd) {
  if (hwnd == 0 || !platform.system) return std::nullopt;
  const std::string title = platform.system->window_title(static_cast<uint64_t>(hwnd));
  if (title.empty()) return std::nullopt;
  return first_code_points(text::sanitize_utf8(title), kMaxTitleChars);
}

std::optional<std::string> title_or_foreground_title(platform::Platform& platform, std::optional<std::string> title) {
  if (title) return title;
  if (!platform.system) return std::nullopt;
  auto active = platform.system->active_window();
  if (auto own = window_title(platform, active.handle)) return own;
  auto fg = platform.system->foreground();
  if (!fg || fg->title.empty()) return std::nullopt;
  return first_code_points(text::sanitize_utf8(fg->title), kMaxTitleChars);
}

RootWindowInfo root_window_info(platform::Platform& platform, int64_t hwnd) {
  RootWindowInfo out;
  if (hwnd == 0) return out;
  platform::TopLevelWindow root{hwnd, 0};
  if (platform.system) {
    auto top = platform.system->top_level_of(static_cast<uint64_t>(hwnd));
    if (top.handle != 0) root = top;
  }
  out.hwnd = root.handle;
  if (root.pid != 0) out.pid = root.pid;
  out.window_class = window_class_name(platform, root.handle);
  return out;
}

std::optional<selection_capture::SelectionTarget> window_target_at_point(platform::Platform& platform, int64_t hwnd,
                                                                         uint32_t pid, const std::string& process,
                                                                         int32_t x, int32_t y) {
  if (hwnd == 0) return std::nullopt;
  selection_capture::SelectionTarget target;
  target.hwnd = hwnd;
  if (!process.empty()) {
    target.process = process;
  } else if (pid != 0) {
    target.process = process_image_path(platform, pid);
  }
  if (pid != 0) target.pid = pid;
  target.cursor = selection_capture::SelectionCursor{x, y};
  return target;
}

std::optional<MonitorInfo> monitor_at_point(platform::Platform& platform, int32_t x, int32_t y) {
  if (!platform.screen) return std::nullopt;
  return monitor_info_at_point(platform.screen, x, y);
}

json write_work_area(const MonitorInfo& m) {
  return json{{"x", m.left}, {"y", m.top}, {"width", m.width}, {"height", m.height}};
}

bool process_list_entry_matches(const std::string& process, const std::string& entry) {
  return without_exe(text::unicode_lower(process)) == without_exe(text::unicode_lower(entry));
}

}  // namespace velnor::hooks
