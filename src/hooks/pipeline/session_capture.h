// The text of a selection session: its PRIMARY evidence when the selection
// listener attached some, else a read of PRIMARY owned by the session's
// process (with short retries after a double click, whose selection may only
// just be settling), else the selection the accessibility tree shows under
// the session's points. A selection in a password field is never offered.
#pragma once

#include "commands/clipboard/selection_read.h"
#include "hooks/pipeline_trigger.h"
#include "platform/platform.h"

namespace velnor::hooks {

struct SessionCapture {
  std::optional<std::string> text;
  bool text_surface = false;
  bool password = false;
  // A drag whose program published a selection since the press: a fact of
  // selection even where the pointer never showed the text cursor (a PDF
  // viewer's drag that starts beside the first letter). Not so for clicks:
  // a browser publishes a double-clicked password field's plain text.
  bool drag_published = false;
};
SessionCapture capture_session_selection(platform::Platform& platform, const PipelineTrigger& trigger);

// Waits until PRIMARY was published again (a new owner or a re-claim) after
// an input (primary_published_after with `seen` and the input's event time),
// at most `limit_ms`; false when it was not. Until then PRIMARY still holds
// the selection from before a gesture or key (the double-clicked word under a
// triple click).
bool wait_for_published_selection(platform::Platform& platform, uint32_t seen, uint64_t input_time_ms,
                                  int64_t limit_ms);

// VELNOR_DEBUG_SELECTION_VERBOSE, read once.
bool selection_verbose();

}  // namespace velnor::hooks
