// Keeps background timers of every webview running at full rate.
#pragma once

#include <optional>
#include <string>

namespace velnor {

inline constexpr const char* kWebviewArgsVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kNoTimerThrottling = "--disable-background-timer-throttling";

// The variable's new value given its current one (nullopt when unset).
std::string browser_args_with_throttling_disabled(const std::optional<std::string>& current);
// Applies the rule to the process environment; false when it cannot be set.
bool ensure_background_timer_throttling_disabled();

}  // namespace velnor
