/*
 * Turns a page's message into a command call and the call's result into reply text. The router
 * parses the message first; a parsed call gets a once-only reply guard, shared by the copies of
 * its reply channel. Commands starting with "plugin:" pass a permission check and go to a named
 * service, while the rest need a page of an own origin and go to the dispatcher. Refusals after
 * parsing travel through the same channel as results.
 */
#include "app/bridge/ipc_bridge.h"

#include <atomic>

#include "app/shell_services.h"
#include "context/app_context.h"
#include "host.h"
#include "logging/logging.h"
#include "support/text.h"
#include "support/json_limits.h"

namespace velnor::bridge {
namespace {

std::string acl_refusal(std::string_view cmd) { return "Command " + std::string(cmd) + " not allowed by ACL"; }

// Guarantees one reply per call: a second answer is dropped, and a call
// that is dropped without an answer still tells the page.
class OnceReply {
 public:
  OnceReply(std::string cmd, ReplySender send) : cmd_(std::move(cmd)), send_(std::move(send)) {}
  // Runs when the last copy of the reply channel is gone, because the channel's lambda holds the
  // shared pointer to this guard.
  ~OnceReply() {
    if (!answered_.exchange(true)) send_(encode_reply(commands::error("no answer from " + cmd_)));
  }
  void answer(const commands::CommandResult& result) {
    // The atomic exchange lets one caller win when two threads answer at once; the other sees true
    // and only logs.
    if (answered_.exchange(true)) {
      log::warn(kIpcLogTarget, "[ipc] second answer to " + cmd_ + " dropped");
      return;
    }
    send_(encode_reply(result));
  }

 private:
  std::string cmd_;
  ReplySender send_;
  std::atomic<bool> answered_{false};
};

}  // namespace

Result<PageCall> parse_page_call(std::string_view message, size_t max_bytes) {
  if (message.size() > max_bytes) {
    return fail("IPC message too large: " + std::to_string(message.size()) + " bytes (limit " +
                std::to_string(max_bytes) + ")");
  }
  // Nesting is measured on the raw text, so the parser is not run on input deeper than the limit.
  if (json_nesting_depth(message) > kMaxJsonDepth) {
    return fail("malformed IPC message: nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  // With exceptions turned off, bad JSON yields a discarded value instead of a throw.
  json parsed = json::parse(message, nullptr, false);
  if (parsed.is_discarded()) return fail(std::string("malformed IPC message: not JSON"));
  if (!parsed.is_object()) return fail(std::string("malformed IPC message: expected an object"));
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) {
    return fail(std::string("malformed IPC message: `cmd` must be a string"));
  }
  PageCall call;
  call.cmd = cmd->get<std::string>();
  // When both keys are present `bytes` wins and `args` is ignored; with neither, args stays an
  // empty object.
  if (auto bytes = parsed.find("bytes"); bytes != parsed.end()) {
    bool valid = bytes->is_array();
    // The type test comes before the read, so -1, 1.5 and "7" fail without a conversion, and 256
    // fails the range.
    for (const auto& b : *bytes) valid = valid && b.is_number_unsigned() && b.get<uint64_t>() <= 255;
    if (!valid) return fail(std::string("malformed IPC message: `bytes` must be an array of bytes"));
    call.bytes_payload = true;
    call.args = std::move(*bytes);
  } else if (auto args = parsed.find("args"); args != parsed.end()) {
    call.args = std::move(*args);
  }
  return call;
}

std::string encode_reply(const commands::CommandResult& result) {
  json reply = json::object();
  if (result) {
    reply["ok"] = result.value();
  } else {
    reply["err"] = result.error();
  }
  // Handlers may hand back text that is not UTF-8; the page gets U+FFFD instead.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string origin_of(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon, 3) != "://") return {};
  size_t authority_end = url.find_first_of("/?#", colon + 3);
  std::string origin = text::ascii_lower(url.substr(0, colon)) + "://";
  std::string_view authority = url.substr(colon + 3, authority_end == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : authority_end - colon - 3);
  if (authority.find('@') != std::string_view::npos) return {};  // user info never names our origin
  origin += text::ascii_lower(authority);
  return origin;
}

IpcRouter::IpcRouter(Host& host, std::vector<std::string> origins) : host_(host), origins_(std::move(origins)) {}

bool IpcRouter::is_own_origin(std::string_view page_url) const {
  std::string origin = origin_of(page_url);
  if (origin.empty()) return false;
  // The comparison is exact and origin_of yields lower case without a path, so the configured
  // origins must be written that way to match.
  for (const auto& own : origins_) {
    if (origin == own) return true;
  }
  return false;
}

void IpcRouter::handle(const std::string& label, std::string_view page_url, std::string_view message,
                       ReplySender reply) {
  auto parsed = parse_page_call(message);
  if (!parsed) {
    log::warn(kIpcLogTarget, "[ipc] " + label + ": " + parsed.error());
    reply(encode_reply(commands::error(parsed.error())));
    return;
  }
  PageCall call = std::move(*parsed);
  // The guard gets its own copy of the command name, because `call` is moved from below.
  auto once = std::make_shared<OnceReply>(call.cmd, std::move(reply));
  commands::ReplyChannel channel = [once](commands::CommandResult result) { once->answer(result); };
  bool own_origin = is_own_origin(page_url);
  if (text::starts_with(call.cmd, "plugin:")) {
    call_service(label, own_origin, std::move(call), std::move(channel));
    return;
  }
  if (!own_origin) {
    log::warn(kIpcLogTarget, "[ipc] refused " + call.cmd + " from window " + label +
                                 ": the page is not of the application's origin");
    channel(commands::error(acl_refusal(call.cmd)));
    return;
  }
  host_.dispatcher().dispatch(
      commands::InvokeRequest{std::move(call.cmd), std::move(call.args), call.bytes_payload, label, std::move(channel)});
}

void IpcRouter::call_service(const std::string& label, bool own_origin, PageCall call, commands::ReplyChannel reply) {
  // Without a permission set, service calls are refused.
  const auto& permissions = host_.app().context().permissions;
  if (!permissions) {
    reply(commands::error(acl_refusal(call.cmd)));
    return;
  }
  auto grant = permissions->check(call.cmd, label, own_origin);
  if (!grant) {
    log::debug(kIpcLogTarget, "[ipc] " + grant.error() + " (window " + label + ")");
    reply(commands::error(grant.error()));
    return;
  }
  // "plugin:window|center" leaves "window|center", with the bar at 6: service "window", command
  // "center". Without a bar, the whole rest serves as both names.
  std::string_view rest = std::string_view(call.cmd).substr(7);  // after "plugin:"
  size_t bar = rest.find('|');
  std::string service_name(rest.substr(0, bar));
  auto service = host_.services().find(service_name);
  if (!service) {
    reply(commands::error("plugin " + service_name + " not found"));
    return;
  }
  // `rest` is a view into call.cmd, so cmd must stay in place here while the arguments are moved
  // out.
  app::ShellCall shell_call{std::string(rest.substr(bar + 1)), std::move(call.args), label, std::move(reply),
                            std::move(*grant)};
  try {
    service->handle(std::move(shell_call));
  } catch (const std::exception& e) {
    // The reply guard answers the page; the host keeps running.
    log::error(kIpcLogTarget, "[ipc] service " + service_name + " threw: " + e.what());
  }
}

}  // namespace velnor::bridge
