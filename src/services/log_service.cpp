/*
 * Checks a page's log call, maps its level and location to the host log's terms, and writes the
 * line if that level is enabled for the target. The reply goes out on the calling thread before
 * the handler returns, and nothing is kept between calls.
 */
#include "services/log_service.h"

namespace velnor::services {
namespace {

constexpr std::string_view kLogCommand = "log";

// Arguments are checked in the order level, message, location, and the first bad one is named in
// the error.
commands::CommandResult log_line(const json& args) {
  if (!args.is_object()) return commands::error(commands::invalid_args(kLogCommand, "level", "expected an object"));
  auto level_it = args.find("level");
  std::optional<log::Level> level = level_it == args.end() ? std::nullopt : web_log_level(*level_it);
  if (!level) {
    return commands::error(commands::invalid_args(
        kLogCommand, "level", "expected one of error, warn, info, debug, trace, or a number from 1 to 5"));
  }
  auto message = args.find("message");
  if (message == args.end() || !message->is_string()) {
    return commands::error(commands::invalid_args(kLogCommand, "message", "expected a string"));
  }
  std::optional<std::string> location;
  // An explicit null counts as no location; any other type than a string is an error.
  if (auto it = args.find("location"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return commands::error(commands::invalid_args(kLogCommand, "location", "expected a string"));
    location = it->get<std::string>();
  }
  std::string target = web_log_target(location);
  // A line filtered out by the log settings still answers null, so the page cannot tell the
  // difference.
  if (log::enabled(*level, target)) log::write(*level, target, message->get_ref<const std::string&>());
  return json(nullptr);
}

}  // namespace

std::optional<log::Level> web_log_level(const json& value) {
  // Names match exactly, in lower case only.
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (name == "error") return log::Level::Error;
    if (name == "warn") return log::Level::Warn;
    if (name == "info") return log::Level::Info;
    if (name == "debug") return log::Level::Debug;
    if (name == "trace") return log::Level::Trace;
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    // The web binding counts the other way round: 1 is trace, 5 is error.
    int64_t n = value.get<int64_t>();
    if (n < 1 || n > 5) return std::nullopt;
    // Mirrors the scale: 1 becomes 5 and 5 becomes 1, while 3 stays 3. This relies on log::Level
    // counting from Error at 1 to Trace at 5.
    return static_cast<log::Level>(6 - n);
  }
  return std::nullopt;
}

std::string web_log_target(const std::optional<std::string>& location) {
  // An empty location counts as none, so a target never ends in a bare colon.
  if (!location || location->empty()) return "webview";
  return "webview:" + *location;
}

void LogShellService::handle(app::ShellCall call) {
  if (call.command != kLogCommand) {
    call.reply(commands::error("command " + call.command + " is not a command of the log service"));
    return;
  }
  call.reply(log_line(call.args));
}

}  // namespace velnor::services
