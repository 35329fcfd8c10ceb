// The "path" core service: path arithmetic and the named folders, for every
// window. The work is in paths/posix_path and paths/base_directories.
//
// Commands (page calls "plugin:path|NAME"):
//   basename {path, ext?}   dirname {path}   extname {path}   -> string
//   is_absolute {path} -> bool      normalize {path} -> string
//   join {paths: [..]} -> string    resolve {paths: [..]} -> string (against the working directory)
//   resolve_directory {directory, path?} -> string: the named folder, with a
//     relative `path` inside it joined on (absolute or climbing paths refused)
#pragma once

#include <string_view>

#include "app/app_handle.h"
#include "app/shell_services.h"

namespace velnor::services {

inline constexpr std::string_view kPathServiceName = "path";

class PathService final : public app::ShellService {
 public:
  explicit PathService(app::AppHandle& app) : app_(app) {}
  std::string_view name() const override { return kPathServiceName; }
  void handle(app::ShellCall call) override;

  // Answers one call on the calling thread.
  static commands::CommandResult run(const app::ShellCall& call);

 private:
  app::AppHandle& app_;
};

}  // namespace velnor::services
