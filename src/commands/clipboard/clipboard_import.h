// What the clipboard offers the OCR import: copied files (a URI list), or an
// image written to a temporary bitmap file, or nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::clipboard {

struct ClipboardImportPayload {
  enum class Kind { Empty, Files, Bitmap };
  Kind kind = Kind::Empty;
  std::vector<std::string> paths;  // Files
  std::string path;                // Bitmap
};

velnor::json to_json(const ClipboardImportPayload& payload);

// The local paths of a text/uri-list (or a file manager's copied-files list); other URIs are left out.
std::vector<std::string> paths_from_uri_list(const std::string& list);

// Fails only for a poisoned lock or a bitmap that cannot be written.
Result<ClipboardImportPayload> read_clipboard_import_payload(platform::Clipboard& clipboard);

}  // namespace velnor::clipboard
