// The text of the user's own Ctrl+C or Ctrl+X: wait for the source
// program's clipboard update (the clipboard's owner-change count moves and
// the new owner is the source process) and read the clipboard then.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace velnor::hooks {

// Holds the clipboard lock for the whole wait (at most about 250 ms).
std::optional<std::string> capture_clipboard_direct(platform::Platform& platform, uint32_t clipboard_sequence,
                                                    uint32_t source_pid);

}  // namespace velnor::hooks
