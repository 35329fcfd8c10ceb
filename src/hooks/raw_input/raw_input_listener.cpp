#include "hooks/raw_input/raw_input_listener.h"

#include "hooks/hook_log.h"
#include "hooks/hook_platform.h"
#include "hooks/hook_thread.h"
#include "hooks/mouse/light_window.h"
#include "hooks/mouse/mouse_state.h"

namespace velnor::hooks {
namespace {

constexpr std::string_view kTarget = "velnor_lib::hooks::raw_input";

std::atomic<bool> g_running{false};

EmitterSlot& emitter_slot() {  // RAW_INPUT_EMITTER_SLOT
  static EmitterSlot slot;
  return slot;
}

HookThread& listener_thread() {
  static HookThread thread;
  return thread;
}

// Modifiers by their left and right keys, as the recorder names them.
std::string capture_name(const std::string& button) {
  platform::LogicalModifiers m;
  if (auto* input = hook_input()) m = input->logical_modifiers();
  std::string name;
  if (m.left_ctrl || m.right_ctrl) name += "Ctrl+";
  if (m.left_alt || m.right_alt) name += "Alt+";
  if (m.left_shift || m.right_shift) name += "Shift+";
  return name + button;
}

}  // namespace

std::atomic<bool>& capture_mode() {
  static std::atomic<bool> on{false};
  return on;
}

std::atomic<bool>& shortcut_listener_enabled() {
  static std::atomic<bool> on{false};
  return on;
}

bool raw_input_running() { return g_running.load(); }

void ensure_raw_input_listener() {
  if (g_running.exchange(true)) {
    log::debug(kTarget, "[raw_input] ensure_running: already running");
    return;
  }
  log::debug(kTarget, "[raw_input] ensure_running: spawning thread");
  emitter_slot().start("raw-input-emitter.emit");
  auto open = []() -> Result<std::unique_ptr<platform::InputLoop>> {
    log::debug(kTarget, "[raw_input] thread started");
    auto* input = hook_input();
    if (!input) return fail("desktop input cannot be watched on this platform");
    return input->open_raw_buttons(raw_input_button);
  };
  HookThread::Hooks hooks;
  hooks.open_failed = [](const std::string& error) { log::error(kTarget, "[raw_input] listener failed: " + error); };
  hooks.started = [] { log::debug(kTarget, "[raw_input] raw input registered, entering message loop"); };
  hooks.ended = [] { log::debug(kTarget, "[raw_input] message loop exited, cleaning up"); };
  listener_thread().start("raw-input-listener", std::move(open), std::move(hooks), g_running);
}

void stop_raw_input_listener() {
  if (capture_mode().load() || shortcut_listener_enabled().load()) return;
  stop_raw_input_thread();
}

void stop_raw_input_thread() {
  emitter_slot().clear();
  listener_thread().stop("[raw_input]");
}

void raw_input_button(uint32_t button) {
  if (button < 2 || button > 5) return;
  const std::string name = capture_name("MB" + std::to_string(button));
  const bool recording = capture_mode().load();
  const bool listening = shortcut_listener_enabled().load();
  debug_lazy(kTarget, [&] {
    return "[raw_input] emit_button: " + name + " recording=" + bool_text(recording) + " listening=" + bool_text(listening);
  });
  if (recording) {
    (void)emitter_slot().put("mouse-button-capture", json{{"shortcut", name}});
    return;
  }
  if (!listening) return;
  platform::Point cursor;
  if (auto* p = hook_platform(); p && p->screen) cursor = p->screen->cursor_position().value_or(platform::Point{});
  if (light_window_hit_test(cursor.x, cursor.y).point_hit != LightWindowPointHit::Outside) {
    debug_lazy(kTarget, [&] { return "[raw_input] skip mouse-button-pressed reason=light-window shortcut=" + name; });
    return;
  }
  debug_lazy(kTarget, [&] { return "[raw_input] MB" + std::to_string(button) + " is MB2-MB5, handled by WH_MOUSE_LL, skip"; });
}

}  // namespace velnor::hooks
