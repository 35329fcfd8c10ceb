// The keyboard hook: keeps MODIFIER_STATE, feeds the gesture machine, matches
// the trigger keys (KeyboardTrigger into the keyboard hook event channel) and
// asks the light window to close when another key is pressed. It never
// swallows a key.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "hooks/keyboard/trigger_keys.h"
#include "hooks/pipeline_trigger.h"
#include "platform/input_hooks.h"
#include "support/json.h"

namespace velnor::hooks {

// Replaces the trigger slots and starts the emitter and the "keyboard-hook"
// thread (the gesture emitter too, once). While the hook runs, only the
// slots change and the answer is a closed receiver.
TriggerReceiver start_keyboard_hook_threads(std::vector<TriggerSlot> slots);
// Drops the keyboard emitter's sender and stops the hook thread, waiting for it (at most 1 s).
void stop_keyboard_hook_thread();
bool keyboard_hook_running();

void keyboard_hook_proc(const platform::KeyInput& key);

// Logs every copy-key event for a short while (the simulated copy arms it).
void arm_keyboard_copy_debug(const std::string& scope, std::chrono::milliseconds duration);

// {keyboard_hook, physical: {ctrl, shift, alt}, logical: {ctrl, shift, alt}}
json debug_modifier_state();
ModifierFlags logical_modifier_flags();

}  // namespace velnor::hooks
