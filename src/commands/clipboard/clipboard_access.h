// The plain clipboard commands: read and write the clipboard's text under
// the clipboard lock, with the error texts the web UI receives.
#pragma once

#include <string>

#include "platform/platform.h"
#include "support/result.h"

namespace velnor::clipboard {

// "Clipboard lock poisoned: …" or "Failed to read clipboard: …" on failure.
Result<std::string> read_clipboard(platform::Clipboard& clipboard);
// "Clipboard lock poisoned: …" or "Failed to write clipboard: …" on failure.
Outcome<> write_clipboard(platform::Clipboard& clipboard, const std::string& text);

}  // namespace velnor::clipboard
