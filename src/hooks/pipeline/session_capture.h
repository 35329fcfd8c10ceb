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

clipboard::UiaSelectionRead capture_session_selection(platform::Platform& platform, const PipelineTrigger& trigger);

// VELNOR_DEBUG_SELECTION_VERBOSE, read once.
bool selection_verbose();

}  // namespace velnor::hooks
