/*
 * Adjusts the process environment ahead of the web processes, which inherit it. The
 * browser-arguments variable is extended by one flag, whereas the painting, FTL and arena
 * variables are set only when absent. The decisions on arguments and painting are plain functions,
 * kept apart from the code that reads the environment and /dev/dri.
 */
#include "app/webview_env.h"

#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/text.h"

namespace velnor {
namespace {

bool has_piece(const std::string& text, std::string_view flag) {
  for (auto piece : text::split_unicode_white_space(text)) {
    if (piece == flag) return true;
  }
  return false;
}

}  // namespace

std::string browser_args_with_throttling_disabled(const std::optional<std::string>& current) {
  // A value that is not valid UTF-8 counts as empty.
  std::string text = current.value_or("");
  if (text::sanitize_utf8(text) != text) text.clear();
  // Matches whole words, so a longer flag that merely contains this one does not count; a value
  // that already has it comes back unchanged.
  if (has_piece(text, kNoTimerThrottling)) return text;
  if (text.empty()) return kNoTimerThrottling;
  return text + " " + kNoTimerThrottling;
}

bool ensure_background_timer_throttling_disabled() {
  const char* current = std::getenv(kWebviewArgsVar);
  auto value = browser_args_with_throttling_disabled(current ? std::optional<std::string>(current) : std::nullopt);
  return setenv(kWebviewArgsVar, value.c_str(), 1) == 0;
}

bool wants_cpu_painting(bool variable_set, bool has_render_node) { return !variable_set && !has_render_node; }

namespace {

bool has_render_node() {
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable /dev/dri from throwing; it then counts
  // as having no render node.
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

}  // namespace

void paint_on_cpu_without_gpu() {
  if (wants_cpu_painting(std::getenv(kCpuRenderingVar) != nullptr, has_render_node())) {
    setenv(kCpuRenderingVar, "1", 0);
  }
}

void keep_javascript_off_the_ftl_tier() {
  // The last argument keeps a value the user set.
  setenv(kFtlJitVar, "0", 0);
}

void keep_malloc_arenas_few() {
  if (std::getenv(kMallocArenasVar) != nullptr) return;
  // The variable alone would come too late for this process, whose allocator is already running,
  // so mallopt() caps the host itself.
  mallopt(M_ARENA_MAX, kMallocArenas);
  setenv(kMallocArenasVar, std::to_string(kMallocArenas).c_str(), 0);
}

}  // namespace velnor
