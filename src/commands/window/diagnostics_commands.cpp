// The window diagnostics of the web UI: webview heartbeats, the running
// processes and their icons for the process picker, and the debug window list.
#include "commands/command_handlers.h"
#include "commands/window/debug_window_list.h"
#include "commands/window/running_processes.h"
#include "commands/window/webview_liveness.h"

namespace velnor::commands {

// The handlers capture nothing: the app and the arguments arrive with each call, so they hold no
// state between calls.
void register_window_diagnostics_commands(HandlerTable& table) {
  using namespace velnor::window;
  table.bind_record_check(kHeartbeatPayloadRecord, check_heartbeat_payload, true);
  table.bind("debug_report_webview_heartbeat", [](CommandCall& call) -> CommandResult {
    // The heartbeat store and the clock are passed in, so the time comes from the platform layer
    // and not from a direct system call here.
    auto record = report_webview_heartbeat(webview_heartbeats(), *call.app.platform().clock,
                                           heartbeat_payload_from_json(call.args.at("payload")));
    if (!record) return error(record.error());
    return to_json(*record);
  });
  table.bind("list_running_processes", [](CommandCall& call) -> CommandResult {
    // Starts as an array so that an empty process list is answered with [] and not null.
    json out = json::array();
    for (const auto& process : list_running_processes(call.app.platform().processes)) out.push_back(to_json(process));
    return out;
  });
  table.bind("get_process_icon", [](CommandCall& call) -> CommandResult {
    auto icon = get_process_icon(call.app, call.get<std::string>("path"));
    // An icon that cannot be had is answered with null, not with an error.
    return icon ? json(*icon) : json(nullptr);
  });
  table.bind("debug_list_windows", [](CommandCall& call) -> CommandResult { return debug_list_windows(call.app); });
}

}  // namespace velnor::commands
