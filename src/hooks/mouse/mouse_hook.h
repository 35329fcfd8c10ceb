// The mouse hook: classifies every left press, move and release (click
// sequences, drags, shift-clicks, long presses, left-button shortcuts), tells
// the light window about presses, and hands selection triggers to the
// pipeline through the mouse hook event channel.
#pragma once

#include "hooks/pipeline_trigger.h"
#include "platform/input_hooks.h"

namespace velnor::hooks {

// Starts the emitter and the "mouse-hook" thread; the receiver goes to the
// pipeline. While the hook already runs, answers a closed receiver and starts nothing.
TriggerReceiver start_mouse_hook_threads();
// Drops the emitter's sender and stops the hook thread, waiting for it (at most 1 s).
void stop_mouse_hook_thread();
bool mouse_hook_running();

// One mouse event, on the hook thread: the verdict says whether it reaches the program below.
platform::InputVerdict mouse_hook_proc(const platform::MouseInput& input);
// Puts a trigger into the mouse hook event channel; failures are logged.
void send_hook_event(PipelineTrigger trigger);

}  // namespace velnor::hooks
