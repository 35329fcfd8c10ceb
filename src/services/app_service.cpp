/*
 * Answers the app service's commands from the application context and keeps a table of registered
 * listeners. Every call is answered before handle returns, errors included. The mutex guards only
 * the listener table and its id counter; the other commands read values and take no lock.
 */
#include "services/app_service.h"

#include "context/app_context.h"

namespace velnor::services {

// The context is kept by reference and must outlive the service.
AppService::AppService(const AppContext& context, std::string framework_version)
    : context_(context), framework_version_(std::move(framework_version)) {}

void AppService::handle(app::ShellCall call) {
  auto result = answer(call);
  call.reply(std::move(result));
}

commands::CommandResult AppService::answer(const app::ShellCall& call) {
  const auto& config = context_.config;
  const std::string& c = call.command;
  if (c == "version") return json(config.version);
  if (c == "name") return json(config.product_name.value_or(context_.package.name));
  if (c == "identifier") return json(config.identifier);
  if (c == "bundle_type") return json(config.bundle_type);
  if (c == "framework_version") return json(framework_version_);
  if (c == "register_listener") {
    if (!call.args.is_object() || !call.args.contains("event") || !call.args["event"].is_string()) {
      return commands::error("invalid args `event` for command `register_listener`: expected a string");
    }
    // The id is taken and the entry added under one lock, so two callers cannot get the same id.
    // Ids start at 1.
    std::lock_guard lock(mutex_);
    uint64_t id = next_id_++;
    listeners_[id] = {call.caller, call.args["event"].get<std::string>()};
    return json(id);
  }
  if (c == "remove_listener") {
    if (!call.args.is_object() || !call.args.contains("id") || !call.args["id"].is_number_unsigned()) {
      return commands::error("invalid args `id` for command `remove_listener`: expected a listener id");
    }
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(call.args["id"].get<uint64_t>());
    // Only the caller that registered a listener can remove it. An unknown id or another caller's
    // id changes nothing and is still answered with null, so removing twice is harmless.
    if (it != listeners_.end() && it->second.first == call.caller) listeners_.erase(it);
    return json(nullptr);
  }
  return commands::error("command " + c + " is not a command of the app service");
}

}  // namespace velnor::services
