/*
 * Answers queries about webviews from the window states and hands the inspector toggle to the
 * function given at construction. Answers are made on the UI thread, so a call that arrives
 * elsewhere is posted there. The listing comes before the window lookup and works even when the
 * label names no window.
 */
#include "app/bridge/webview_service.h"

namespace velnor::bridge {

commands::CommandResult WebviewService::answer(const app::ShellCall& call) {
  auto& windows = *app_.platform().windows;
  std::string label = call.caller;
  if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string()) {
    label = call.args["label"].get<std::string>();
  }
  if (call.command == "get_all_webviews") {
    json list = json::array();
    for (const auto& l : windows.labels()) list.push_back({{"label", l}, {"windowLabel", l}});
    return list;
  }
  auto state = windows.state(label);
  if (!state) return commands::error("webview not found: " + label);
  if (call.command == "webview_position") return json{{"x", 0}, {"y", 0}};
  if (call.command == "webview_size") return json{{"width", state->frame.width}, {"height", state->frame.height}};
  if (call.command == "internal_toggle_devtools") {
    if (!toggle_inspector_) return commands::error("the inspector is not available");
    auto toggled = toggle_inspector_(label);
    if (!toggled) return commands::error(toggled.error());
    return json(nullptr);
  }
  return commands::error("command " + call.command + " is not a command of the webview service");
}

void WebviewService::handle(app::ShellCall call) {
  if (app_.ui().is_ui_thread()) {
    call.reply(answer(call));
    return;
  }
  // The lambda owns the call with its reply, but `this` is a bare pointer, so the service must
  // outlive the posted work.
  app_.ui().post([this, call = std::move(call)]() { call.reply(answer(call)); });
}

}  // namespace velnor::bridge
