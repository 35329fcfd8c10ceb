/*
 * Lets a page end or restart the program, answering the call first and acting on the app handle
 * afterwards.
 */
#include "services/process_service.h"

#include <cstdint>
#include <limits>

#include "logging/logging.h"

namespace velnor::services {
namespace {

Result<int> exit_code(const app::ShellCall& call) {
  // A missing or null code counts as 0. The `contains` test must come before the const `[]`, which
  // may not be used with an absent key.
  if (!call.args.is_object() || !call.args.contains("code") || call.args["code"].is_null()) return 0;
  const json& code = call.args["code"];
  // Compared as 64 bits before narrowing to int: 2147483648 is one above the limit and is refused,
  // and 1.0 is refused as a float.
  bool fits = code.is_number_integer() && code.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
              code.get<int64_t>() <= std::numeric_limits<int32_t>::max();
  if (!fits) return fail(commands::invalid_args("plugin:process|exit", "code", "expected a 32-bit integer"));
  return static_cast<int>(code.get<int64_t>());
}

}  // namespace

void ProcessService::handle(app::ShellCall call) {
  if (call.command == "exit") {
    auto code = exit_code(call);
    if (!code) return call.reply(commands::error(code.error()));
    log::info(log::kRootTarget, "[process] exit requested by window " + call.caller + " code=" + std::to_string(*code));
    call.reply(json(nullptr));
    app_.exit(*code);
  } else if (call.command == "restart") {
    log::info(log::kRootTarget, "[process] restart requested by window " + call.caller);
    call.reply(json(nullptr));
    app_.restart();
  } else {
    call.reply(commands::error("unknown command plugin:process|" + call.command));
  }
}

}  // namespace velnor::services
