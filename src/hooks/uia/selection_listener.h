// The selection listener: every time a program publishes a selection (PRIMARY
// gets a new owner) it reads the selected text and hands it on as evidence
// to the open selection session of that window, as a selection snapshot,
// and, after a recent enabled mouse gesture with text selection turned on,
// as a text-selection trigger. GTK re-claims PRIMARY at every motion of a
// drag: reads run one at a time and the changes that arrive meanwhile fold
// into one more read, so the last read always sees the latest selection. A
// claim made during a drag's press is read once the button is up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hooks/pipeline_trigger.h"
#include "platform/platform.h"

namespace velnor::hooks {

// Starts the listener ("uia-selection-listener") and answers the receiver
// of its trigger channel; while it runs, a fresh closed channel.
TriggerReceiver spawn_uia_thread();
// Stops the watch and joins the listener; its channel stays open until the
// next start replaces the sender.
void stop_uia_listener();
// Also closes the channel (at shutdown, so the pipeline's listener ends).
void shutdown_uia_listener();
bool uia_listener_running();
// The publications of PRIMARY (new owners and re-claims) the listener has
// been told of so far: a gesture or key that selects waits for the next one.
uint32_t primary_publication_count();
// Whether PRIMARY was published after an input: when the input's event time
// and the latest claim's time are both known, by those times (a publication
// of the gesture before that reaches us late is not this one's, and one that
// reached us before the hook saw its input is); else by the count moving on
// from `seen`.
bool primary_published_after(uint32_t seen, uint64_t input_time_ms);

// One selection seen at once: the text PRIMARY holds, its owner process, the
// pointer and the clock's monotonic time.
struct PrimarySelection {
  std::optional<std::string> text;
  std::optional<uint32_t> owner_pid;
  CursorPosition pointer;
};
void handle_primary_selection(platform::Platform& platform, const PrimarySelection& selection);

// Stores a snapshot of evidence text (capture path "uia-event-sender(0ms,Nch)").
void record_uia_selection_snapshot(platform::Platform& platform, const std::string& trigger, const std::string& text,
                                   CursorPosition cursor, int64_t hwnd, uint32_t pid);

}  // namespace velnor::hooks
