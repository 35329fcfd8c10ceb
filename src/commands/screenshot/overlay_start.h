// The entrance to screen capture: start a region selection (freeze every
// monitor with the capsule masked out, then the native overlay or, when it
// is not wanted or cannot start, the webview overlay windows), cancel it,
// and the housekeeping around them.
#pragma once

#include <optional>
#include <string>

#include "app/app_handle.h"
#include "commands/command_dispatcher.h"
#include "support/result.h"

namespace velnor::screenshot {

inline constexpr int64_t kNativeReadyTimeoutMs = 5000;

enum class OverlayProvider { Auto, Webview, Native };
Result<OverlayProvider> parse_overlay_provider(const std::optional<std::string>& text);
std::string provider_name(OverlayProvider p);

struct ScreenshotOverlayStart {
  std::string requested_provider;
  std::string effective_provider;
  std::string actual_provider;
  std::optional<std::string> fallback_reason;
};
void to_json(json& out, const ScreenshotOverlayStart& s);

// Answers through `reply` once an overlay is on screen or the start failed;
// no thread waits for the captures or the native overlay's ready signal.
void start_screenshot_overlay(app::AppHandle& app, uint64_t session_id, const std::optional<std::string>& provider,
                              commands::ReplyChannel reply);

Outcome<> cancel_screenshot_overlay(app::AppHandle& app);

// Creates the webview overlay window when missing, then parks it off-screen
// and hides it; true when it was created.
Result<bool> ensure_overlay_window(app::AppHandle& app, const std::string& label);

}  // namespace velnor::screenshot
