// Running processes from /proc, and executable icons from the desktop's
// application entries, the windows of the running executable, or the file's
// content type, drawn from an icon theme private to the calling thread.
#pragma once

#include "platform/platform.h"

namespace velnor::platform {

class ProcProcesses final : public Processes {
 public:
  // Every process but kernel threads, in /proc's order: the base name of its
  // executable (" (deleted)" cut) or, when that cannot be read, its comm.
  std::vector<ProcessEntry> snapshot() override;
  std::optional<std::vector<uint8_t>> icon_png(const std::string& exe_path) override;
};

}  // namespace velnor::platform
