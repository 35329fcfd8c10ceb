// The listener and connections of the loopback command server: HTTP/1.1 with
// keep-alive on the runtime's io_context, one request at a time per
// connection, bound to 127.0.0.1 only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <asio/io_context.hpp>

#include "plugins/local_command_server/exchange.h"
#include "support/result.h"

namespace velnor::plugins::local_command {

using RequestHandler = std::function<void(HttpRequest, std::shared_ptr<Exchange>)>;

class HttpServer {
 public:
  // Binds 127.0.0.1:port (0 picks a free port, for tests). The error is
  // "Failed to bind 127.0.0.1:<port>: <reason>".
  static Result<std::shared_ptr<HttpServer>> bind(asio::io_context& io, uint16_t port, RequestHandler handler);
  virtual ~HttpServer() = default;
  virtual uint16_t port() const = 0;
  // Accepts until stop(); `on_error` gets the reason when accepting fails for good.
  virtual void serve(std::function<void(std::string)> on_error) = 0;
  virtual void stop() = 0;
};

}  // namespace velnor::plugins::local_command
