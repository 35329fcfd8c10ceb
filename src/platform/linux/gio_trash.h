// Moving files to the desktop's trash (GIO, freedesktop.org trash).
#pragma once

#include <string>

#include "platform/platform.h"

namespace velnor::platform {

class GioTrash final : public Trash {
 public:
  Outcome<> move_to_trash(const std::string& path) override;
};

}  // namespace velnor::platform
