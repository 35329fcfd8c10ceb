/*
 * Answers page calls for path arithmetic and named folders. `handle` chooses the thread; the
 * static `run` then reads the arguments, calls into paths:: and turns the text or the fault into
 * the call's answer. A faulty argument ends the call before any path work. Nothing is kept between
 * calls: `resolve` reads the working directory afresh each time.
 */
#include "services/path_service.h"

#include <unistd.h>

#include <climits>

#include "paths/base_directories.h"
#include "paths/posix_path.h"
#include "services/shell_args.h"
#include "paths/storage_layout.h"

namespace velnor::services {
namespace {

using commands::CommandResult;

CommandResult answer(Result<std::string> value) {
  if (!value) return commands::error(value.error());
  return json(*value);
}

Result<std::string> working_directory() {
  char buffer[PATH_MAX];
  // getcwd returns null when the folder has been deleted or its path does not fit the buffer; the
  // page then gets the system's error text.
  if (!::getcwd(buffer, sizeof buffer)) return fail("read working directory: " + storage::os_error_text(errno));
  return std::string(buffer);
}

CommandResult resolve_directory(const app::ShellCall& call) {
  auto name = ShellArgs(kPathServiceName, call).string("directory");
  if (!name) return commands::error(name.error());
  auto relative = ShellArgs(kPathServiceName, call).optional_string("path");
  if (!relative) return commands::error(relative.error());
  auto base = paths::base_directory(*name);
  if (!base) return commands::error(base.error());
  if (!*relative) return json(*base);
  return answer(paths::join_inside(*base, **relative, *name));
}

}  // namespace

CommandResult PathService::run(const app::ShellCall& call) {
  const std::string& command = call.command;
  if (command == "join" || command == "resolve") {
    auto parts = ShellArgs(kPathServiceName, call).strings("paths");
    if (!parts) return commands::error(parts.error());
    if (command == "join") return json(paths::join(*parts));
    auto cwd = working_directory();
    if (!cwd) return commands::error(cwd.error());
    return json(paths::resolve(*parts, *cwd));
  }
  if (command == "resolve_directory") return resolve_directory(call);
  // Names are checked before `path` is read, so a misspelt command is reported as unknown and not
  // as lacking an argument. A new one-path command needs a place here and a branch below, since
  // whatever is left at the end is answered as `normalize`.
  if (command != "basename" && command != "dirname" && command != "extname" && command != "is_absolute" &&
      command != "normalize") {
    return commands::error("unknown command plugin:path|" + command);
  }
  auto path = ShellArgs(kPathServiceName, call).string("path");
  if (!path) return commands::error(path.error());
  if (command == "basename") {
    auto ext = ShellArgs(kPathServiceName, call).optional_string("ext");
    if (!ext) return commands::error(ext.error());
    return answer(paths::basename(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
  }
  if (command == "dirname") return answer(paths::dirname(*path));
  if (command == "extname") return answer(paths::extname(*path));
  if (command == "is_absolute") return json(paths::is_absolute(*path));
  return json(paths::normalize(*path));
}

void PathService::handle(app::ShellCall call) {
  // Folder lookups read the user's folder list from disk: off the UI thread.
  if (call.command != "resolve_directory") {
    call.reply(run(call));
    return;
  }
  // `run` is static, so the task carries the call alone and does not depend on the service still
  // existing.
  app_.runtime().spawn_blocking([call = std::move(call)]() mutable { call.reply(run(call)); });
}

}  // namespace velnor::services
