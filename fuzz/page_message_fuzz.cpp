// A page's message through the IPC bridge's reading and the dispatcher's
// argument rules, for whichever command the message names: every refusal is a
// clear error string, and every reply is one well-formed JSON value.
#include <string>

#include "app/bridge/ipc_bridge.h"
#include "commands/command_dispatcher.h"
#include "commands/command_handlers.h"
#include "commands/command_table.h"
#include "fuzz_support.h"
#include "support/json_limits.h"

using namespace velnor;

namespace {

// The reply the page would get, read back as the page reads it.
void check_reply(const commands::CommandResult& result) {
  auto reply = parse_outside_json(bridge::encode_reply(result));
  fuzz::check(reply.ok() && reply->is_object() && reply->size() == 1, "a reply is one JSON object");
  fuzz::check(reply->contains(result.ok() ? "ok" : "err"), "a reply says whether it succeeded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const commands::HandlerTable handlers = commands::build_handler_table();
  auto call = bridge::parse_page_call(fuzz::as_text(data, size));
  if (!call) {
    fuzz::check(!call.error().empty(), "a refused message says why");
    check_reply(commands::error(call.error()));
    return 0;
  }
  const commands::CommandSpec* spec = commands::find_command(call->cmd);
  if (!spec) {
    check_reply(commands::error(commands::not_found(call->cmd)));
    return 0;
  }
  json taken = json::object();
  for (const auto& arg : spec->args) {
    auto read = commands::read_argument(spec->name, arg, call->args, call->bytes_payload, &handlers);
    if (!read) {
      std::string prefix = "invalid args `" + std::string(arg.key) + "` for command `" + std::string(spec->name) + "`: ";
      fuzz::check(read.error().rfind(prefix, 0) == 0, "an argument error names the key and the command");
      check_reply(commands::error(read.error()));
      return 0;
    }
    if (*read) taken[std::string(arg.key)] = std::move(**read);
  }
  check_reply(commands::CommandResult(std::move(taken)));
  return 0;
}
