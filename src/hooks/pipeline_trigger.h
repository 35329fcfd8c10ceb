// What an input source saw that may open the capsule: one PipelineTrigger,
// put into that source's event channel for the selection pipeline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "hooks/capsule_hooks_config.h"
#include "hooks/channel.h"
#include "support/json.h"

namespace velnor::hooks {

struct CursorPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const CursorPosition&) const = default;
};

// {"x", "y"}, or null when absent.
json cursor_json(const std::optional<CursorPosition>& cursor);

enum class SessionTrigger { DoubleClick, DragSelect, ShiftClickSelect };

struct KeyboardTrigger {
  std::string shortcut;
  CursorPosition cursor;
  uint32_t clipboard_sequence = 0;
  int64_t source_hwnd = 0;
  uint32_t source_pid = 0;
  uint32_t primary_sequence = 0;  // PRIMARY's owner changes when the key went down
  uint64_t input_time_ms = 0;     // the key's event time; 0 when unknown
};
struct MouseTripleClick {
  CursorPosition cursor;
  uint64_t mouse_seq = 0;
  uint32_t primary_sequence = 0;  // PRIMARY's owner changes at the third press
  uint64_t press_time_ms = 0;     // the third press's event time; 0 when unknown
  // No text cursor in the click sequence (browsers draw their own): only a
  // selection the program publishes after the third press makes it one.
  bool needs_publication = false;
};
struct MouseLongPress {
  CursorPosition cursor;
  uint64_t mouse_seq = 0;
};
struct SelectionSession {
  SessionTrigger trigger = SessionTrigger::DragSelect;
  uint64_t session_id = 0;
  std::optional<std::string> text;
  bool has_text_selection_proof = false;
  bool requires_text_probe = false;
  CursorPosition cursor;
  CursorPosition anchor_cursor;
  CursorPosition release_cursor;
  std::optional<CursorPosition> uia_event_cursor;
  int64_t source_hwnd = 0;
  uint32_t source_pid = 0;
  uint64_t elapsed_ms = 0;
  uint64_t mouse_seq = 0;
  // platform::steady_clock_us() when the hook received the release; 0 when unknown.
  int64_t release_received_us = 0;
  uint32_t primary_sequence = 0;  // PRIMARY's publications seen at the last press
  uint64_t press_time_ms = 0;     // the last press's event time; 0 when unknown
};
struct TextSelection {
  std::string text;
  CursorPosition cursor;
  int64_t source_hwnd = 0;
  uint32_t source_pid = 0;
};

using PipelineTrigger = std::variant<KeyboardTrigger, MouseTripleClick, MouseLongPress, SelectionSession, TextSelection>;

using TriggerSender = Sender<PipelineTrigger>;
using TriggerReceiver = Receiver<PipelineTrigger>;

// "keyboard", "triple-click", "long-press", "double-click", "drag-select",
// "shift-click-select", "text-selection".
std::string trigger_name(const PipelineTrigger& trigger);
// Whether the configuration's switch for the trigger's kind is on.
bool trigger_allowed(const PipelineTrigger& trigger, const CapsuleHooksConfig& config);

}  // namespace velnor::hooks
