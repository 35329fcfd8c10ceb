// Opens folders, files and URLs with the desktop's default handler (GIO).
#pragma once

#include "platform/platform.h"

namespace velnor::platform {

class GioOpener final : public Opener {
 public:
  // A local path opens as a file:// URI; the handler's own error text on failure.
  Outcome<> open_path(const std::string& path) override;
};

}  // namespace velnor::platform
