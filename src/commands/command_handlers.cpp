#include "commands/command_handlers.h"

namespace velnor::commands {

HandlerTable build_handler_table() {
  HandlerTable table;
  register_app_commands(table);
  return table;
}

}  // namespace velnor::commands
