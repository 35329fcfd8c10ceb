// Diagnostic readings the web UI asks for: the memory of the process tree
// and the recent log text a feedback report carries.
#include "commands/command_handlers.h"
#include "context/app_context.h"
#include "diagnostics/process_memory.h"
#include "diagnostics/user_report_bundle.h"
#include "paths/storage_layout.h"

namespace velnor::commands {

void register_diagnostics_commands(HandlerTable& table) {
  // Always the real process tree, whatever platform the host runs on: the
  // reading is of this program's own processes.
  table.bind("debug_process_memory_snapshot", [](CommandCall&) -> CommandResult {
    return json(diagnostics::debug_process_memory_snapshot());
  });
  table.bind("collect_user_report_bundle", [](CommandCall& call) -> CommandResult {
    auto product = call.app.context().config.product_name.value_or(storage::product_dir_name());
    auto bundle = diagnostics::collect_user_report_bundle(product);
    if (!bundle) return error(bundle.error());
    return json(*bundle);
  });
}

}  // namespace velnor::commands
