// Commands of the log: the newest log file, the debug pages' view of the
// logs folder and level, and the runtime level change.
#include "commands/command_handlers.h"
#include "context/app_context.h"
#include "logging/log_files.h"
#include "logging/log_level.h"
#include "paths/storage_layout.h"

namespace velnor::commands {
namespace {

std::string product_name(const CommandCall& call) {
  return call.app.context().config.product_name.value_or(storage::product_dir_name());
}

}  // namespace

void register_log_commands(HandlerTable& table) {
  table.bind("get_latest_log_file", [](CommandCall& call) -> CommandResult {
    auto path = latest_log_file(product_name(call));
    if (!path) return error(path.error());
    return json(*path);
  });
  table.bind("get_debug_logs_info", [](CommandCall& call) -> CommandResult {
    auto info = debug_logs_info(product_name(call), call.app.state<RuntimeLogState>());
    if (!info) return error(info.error());
    return json(*info);
  });
  table.bind("set_runtime_log_level", [](CommandCall& call) -> CommandResult {
    auto record = set_runtime_log_level(call.app.state<RuntimeLogState>(), call.get<std::string>("level"));
    if (!record) return error(record.error());
    return json(*record);
  });
}

}  // namespace velnor::commands
