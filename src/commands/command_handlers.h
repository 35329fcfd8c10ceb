// Binds every area's handlers to the command table.
#pragma once

#include "commands/command_dispatcher.h"

namespace velnor::commands {

// The CommandDispatcher constructor takes the result by value. The table keys its handlers by
// string_view, so a name passed to bind must outlive the table: a string literal does, a temporary
// std::string does not.
HandlerTable build_handler_table();

// One registration function per area; each binds the commands it owns.
void register_app_commands(HandlerTable& table);
void register_log_commands(HandlerTable& table);
void register_diagnostics_commands(HandlerTable& table);
void register_window_commands(HandlerTable& table);
void register_window_toolkit_commands(HandlerTable& table);
// Binds the five client_sqlite_* commands and the two pre-GA cutoff commands. Handlers that need
// ClientSqliteState fetch it from the app at call time, so registration needs no open database.
void register_database_commands(HandlerTable& table);
void register_window_geometry_commands(HandlerTable& table);
void register_updater_commands(HandlerTable& table);
void register_extension_http_commands(HandlerTable& table);
void register_extension_commands(HandlerTable& table);
void register_external_url_commands(HandlerTable& table);
void register_bus_commands(HandlerTable& table);
void register_browser_context_commands(HandlerTable& table);
void register_hook_commands(HandlerTable& table);
void register_window_diagnostics_commands(HandlerTable& table);
void register_clipboard_commands(HandlerTable& table);
void register_capsule_animation_commands(HandlerTable& table);
void register_capsule_commands(HandlerTable& table);
void register_site_icon_cache_commands(HandlerTable& table);
void register_account_commands(HandlerTable& table);
void register_media_commands(HandlerTable& table);
void register_ocr_commands(HandlerTable& table);
void register_screenshot_commands(HandlerTable& table);

}  // namespace velnor::commands
