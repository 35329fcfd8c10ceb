/*
 * Holds the state shared by the mouse hook's code: the globals, the emitter slot, and the readings
 * of modifiers and time. Events pass from put through a bounded queue to a detached emitter
 * thread, which start must have created first. Modifier and clock readings come from the
 * plugged-in platform; the clocks fall back to the standard library without it.
 */
#include "hooks/mouse/mouse_state.h"

#include <chrono>

#include "hooks/hook_platform.h"
#include "hooks/keyboard/trigger_keys.h"

namespace velnor::hooks {

MouseGlobals& mouse_globals() {
  static MouseGlobals globals;
  return globals;
}

void EmitterSlot::start(const std::string& thread_label) {
  auto [sender, receiver] = hook_emit_channel(kEmitterQueueCapacity);
  {
    std::lock_guard lock(mutex_);
    sender_ = std::move(sender);
  }
  // The thread owns the receiver and is detached, so nothing joins it; dropping the sender is what
  // ends it.
  spawn_guarded(thread_label, [thread_label, receiver = std::move(receiver)]() mutable {
    run_event_emitter(thread_label, std::move(receiver));
  }).detach();
}

void EmitterSlot::clear() {
  std::lock_guard lock(mutex_);
  sender_.reset();
}

bool EmitterSlot::put(const std::string& event, json payload) {
  std::lock_guard lock(mutex_);
  // True before the first start and after clear; the event is then dropped.
  if (!sender_) return false;
  return sender_->send(HookEmitItem{event, std::move(payload)});
}

EmitterSlot& mouse_emitter_slot() {
  static EmitterSlot slot;
  return slot;
}

void queue_mouse_event(const std::string& event, json payload) { (void)mouse_emitter_slot().put(event, std::move(payload)); }

uint8_t current_modifier_bits() {
  platform::LogicalModifiers logical;
  if (auto* input = hook_input()) logical = input->logical_modifiers();
  uint8_t bits = 0;
  if (logical.ctrl()) bits |= 1;
  if (logical.alt()) bits |= 2;
  if (logical.shift() || modifier_state().shift()) bits |= 4;
  return bits;
}

uint64_t wall_clock_ms() {
  int64_t now = 0;
  if (auto* p = hook_platform(); p && p->clock) {
    now = p->clock->now_ms();
  } else {
    now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  // A negative time would turn into a huge value in the unsigned cast, so it becomes 0.
  return now < 0 ? 0 : uint64_t(now);
}

int64_t monotonic_ms() {
  if (auto* p = hook_platform(); p && p->clock) return p->clock->monotonic_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace velnor::hooks
