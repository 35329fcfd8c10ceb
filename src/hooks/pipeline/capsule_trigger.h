// The `capsule-trigger` event: the payload every window receives when a
// selection was just made at the cursor, and the debug command that sends a
// synthetic one at the current cursor position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hooks/monitor_info.h"
#include "hooks/pipeline_trigger.h"
#include "platform/platform.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::hooks {

inline constexpr const char* kCapsuleTriggerEvent = "capsule-trigger";

struct CapsuleTriggerPayload {
  std::optional<std::string> text;
  CursorPosition cursor;
  std::optional<uint64_t> session_id;
  std::optional<CursorPosition> anchor_cursor;
  std::optional<CursorPosition> release_cursor;
  std::optional<CursorPosition> uia_event_cursor;
  std::optional<uint64_t> mouse_seq;
  MonitorInfo monitor;
  std::string trigger;
  std::string source_process;
  std::optional<int64_t> source_hwnd;  // written as null when absent or 0
  std::optional<uint32_t> source_pid;  // written as null when absent or 0
  bool source_is_light_window = false;
  std::string window_title;
  uint64_t emitted_at_ms = 0;
  std::string capture_path;
  uint64_t host_total_ms = 0;
};

// The 18 keys in their fixed order.
json write_capsule_trigger_payload(const CapsuleTriggerPayload& payload);

// Emits to every window through HOOK_APP_HANDLE; fails with
// "app_handle is None, cannot emit" before setup filled the handle.
Outcome<> emit_capsule_trigger(const json& payload);

struct DebugCapsuleTriggerArgs {
  std::optional<std::string> text;
  std::optional<std::string> trigger;
  std::optional<std::string> source_process;
  std::optional<int64_t> source_hwnd;
  std::optional<uint32_t> source_pid;
  std::optional<std::string> window_title;
};
DebugCapsuleTriggerArgs read_debug_capsule_trigger_args(const json& value);

// Emits a synthetic trigger at the cursor, bypassing every pipeline filter;
// answers the "OK: …" or "ERROR: …" report.
std::string debug_capsule_trigger(platform::Platform& platform, const DebugCapsuleTriggerArgs& args);

}  // namespace velnor::hooks
