#include "app/webview_env.h"

#include <cstdlib>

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
  if (has_piece(text, kNoTimerThrottling)) return text;
  if (text.empty()) return kNoTimerThrottling;
  return text + " " + kNoTimerThrottling;
}

bool ensure_background_timer_throttling_disabled() {
  const char* current = std::getenv(kWebviewArgsVar);
  auto value = browser_args_with_throttling_disabled(current ? std::optional<std::string>(current) : std::nullopt);
  return setenv(kWebviewArgsVar, value.c_str(), 1) == 0;
}

}  // namespace velnor
