// The selection trigger pipeline: three listener threads take the triggers
// out of the keyboard, mouse and selection-listener channels and run each
// through process_event, which filters it, obtains and cleans its text,
// records the selection snapshot, drops a repeat and emits `capsule-trigger`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hooks/pipeline_trigger.h"
#include "platform/platform.h"

namespace velnor::hooks {

// Runs the whole pipeline for one trigger on the calling thread.
void process_event(platform::Platform& platform, const PipelineTrigger& trigger);

// Removes invisible format and control characters, then trims Unicode white space.
std::string sanitize_trigger_text(std::string_view text);
// True when the same text was accepted less than 300 ms ago (monotonic ms);
// otherwise remembers it as the last accepted one.
bool is_duplicate_trigger(const std::string& text, int64_t now_ms);
// Forgets the last accepted text (tests start from a fresh process).
void reset_duplicate_trigger_for_tests();

// Starts the keyboard, mouse and selection listener threads.
void start_pipeline_threads(TriggerReceiver keyboard, TriggerReceiver mouse, TriggerReceiver selection);
// Joins the listeners that have ended (their channels closed).
void join_finished_pipeline_threads();
// Joins every listener; their channels must be closed or closing.
void join_all_pipeline_threads();

}  // namespace velnor::hooks
