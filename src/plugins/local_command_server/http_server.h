// The listener and connections of the loopback command server: HTTP/1.1 with
// keep-alive on the runtime's io_context, one request at a time per
// connection, bound to 127.0.0.1 only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <asio/io_context.hpp>

#include "plugins/local_command_server/exchange.h"
#include "support/result.h"

namespace velnor::plugins::local_command {

using RequestHandler = std::function<void(HttpRequest, std::shared_ptr<Exchange>)>;

// What keeps other local programs from taking every descriptor: any local
// user can connect to 127.0.0.1, and the user's own scripts must still get in.
struct ConnectionLimits {
  // From accepting (or the end of the previous answer) to a whole request;
  // a connection that sends nothing, or a header block that never ends, is closed.
  std::chrono::milliseconds request_wait{10'000};
  // Open connections at most; a new one closes the oldest idle one. 0: taken
  // from the descriptor limit left when serving starts.
  size_t max_connections = 0;
  // The wait before accepting again when the process is out of descriptors.
  std::chrono::milliseconds descriptor_pause{50};
};

// The connection cap for a descriptor limit and the descriptors already open:
// half of what is left, at least 4 and at most 512.
size_t connection_cap(uint64_t descriptor_limit, uint64_t descriptors_open);

class HttpServer {
 public:
  // Binds 127.0.0.1:port (0 picks a free port, for tests). The error is
  // "Failed to bind 127.0.0.1:<port>: <reason>".
  static Result<std::shared_ptr<HttpServer>> bind(asio::io_context& io, uint16_t port, RequestHandler handler,
                                                 ConnectionLimits limits = {});
  virtual ~HttpServer() = default;
  virtual uint16_t port() const = 0;
  // Connections open at this moment.
  virtual size_t open_connections() const = 0;
  // Accepts until stop(); `on_error` gets the reason when accepting fails for good.
  virtual void serve(std::function<void(std::string)> on_error) = 0;
  virtual void stop() = 0;
};

}  // namespace velnor::plugins::local_command
