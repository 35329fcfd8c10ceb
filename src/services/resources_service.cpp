/*
 * Closes a resource by id for the window that asks, moving the call to the UI thread first when it
 * arrives elsewhere.
 */
#include "services/resources_service.h"

#include "services/image_service.h"

namespace velnor::services {

void ResourcesService::handle(app::ShellCall call) {
  // Closing may take a tray icon or a menu bar away: that is UI-thread work.
  if (app_.ui().is_ui_thread()) {
    call.reply(answer(call));
    return;
  }
  app_.ui().post([this, call = std::move(call)] { call.reply(answer(call)); });
}

commands::CommandResult ResourcesService::answer(const app::ShellCall& call) {
  if (call.command != "close") {
    return commands::error("command " + call.command + " is not a command of the resources service");
  }
  // `args` may be any JSON value, so its shape is tested before `[]`; a missing `rid` and a
  // malformed one end in the same refusal.
  auto rid = call.args.is_object() && call.args.contains("rid") ? resource_id(call.args["rid"]) : std::nullopt;
  if (!rid) return commands::error("invalid args `rid` for command `close`: expected a resource id");
  auto closed = app_.resources().close(call.caller, *rid);
  if (!closed) return commands::error(closed.error());
  return velnor::json(nullptr);
}

}  // namespace velnor::services
