// The page side of the IPC: one message of a page, `{cmd, args}` as JSON
// text, becomes one call of the dispatcher ("plugin:NAME|command" calls go to
// the shell services, checked against the window's permission set) and gets
// exactly one reply, `{"ok": value}` or `{"err": value}`. Only pages of the
// application's own origin may call anything. Plain C++: the webview layer
// hands over the message, the window label and the page's committed URL.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_dispatcher.h"
#include "support/result.h"

namespace velnor {
class Host;
}

namespace velnor::bridge {

inline constexpr std::string_view kIpcLogTarget = "velnor_webview::ipc";
// The application's own origin; pages elsewhere get no command at all.
inline constexpr std::string_view kAppOrigin = "velnor://localhost";
// Larger messages are answered with an error without being parsed.
inline constexpr size_t kMaxMessageBytes = size_t{128} << 20;

struct PageCall {
  std::string cmd;
  json args = json::object();
  bool bytes_payload = false;  // the page sent a raw byte body ("bytes")
};

// Reads `{"cmd": string, "args"?: value, "bytes"?: [0..255]}`; a message
// above `max_bytes` is refused unread.
Result<PageCall> parse_page_call(std::string_view message, size_t max_bytes = kMaxMessageBytes);
// `{"ok": value}` or `{"err": value}`.
std::string encode_reply(const commands::CommandResult& result);
// The scheme, host and port of `url` ("velnor://localhost"); empty for URLs
// without an authority (data:, about:blank).
std::string origin_of(std::string_view url);

// Sends the reply text back to the page; called once, from any thread.
using ReplySender = std::function<void(std::string reply_json)>;

class IpcRouter {
 public:
  // `origins`: the origins counted as the application's own.
  explicit IpcRouter(Host& host, std::vector<std::string> origins = {std::string(kAppOrigin)});

  // Handles one message of the page at `page_url` in window `label`.
  void handle(const std::string& label, std::string_view page_url, std::string_view message, ReplySender reply);
  bool is_own_origin(std::string_view page_url) const;

 private:
  void call_service(const std::string& label, bool own_origin, PageCall call, commands::ReplyChannel reply);

  Host& host_;
  std::vector<std::string> origins_;
};

}  // namespace velnor::bridge
