/*
 * Fills one handler table by passing it through the registration function of each area, then
 * returns it by value, ready to be moved into a CommandDispatcher. The areas share nothing here
 * but that table. An area without a call here leaves its commands without handlers, even where the
 * command table lists them.
 */
#include "commands/command_handlers.h"

namespace velnor::commands {

HandlerTable build_handler_table() {
  HandlerTable table;
  register_app_commands(table);
  register_log_commands(table);
  register_diagnostics_commands(table);
  register_window_commands(table);
  register_window_toolkit_commands(table);
  register_database_commands(table);
  register_window_geometry_commands(table);
  register_updater_commands(table);
  register_extension_http_commands(table);
  register_extension_commands(table);
  register_external_url_commands(table);
  register_bus_commands(table);
  register_browser_context_commands(table);
  register_hook_commands(table);
  register_window_diagnostics_commands(table);
  register_clipboard_commands(table);
  register_capsule_animation_commands(table);
  register_capsule_commands(table);
  register_site_icon_cache_commands(table);
  register_account_commands(table);
  register_media_commands(table);
  register_ocr_commands(table);
  register_screenshot_commands(table);
  return table;
}

}  // namespace velnor::commands
