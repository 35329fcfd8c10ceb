// One request's way back to its client: a whole response, or the head of an
// event stream followed by its chunks. Any thread may answer: a whole
// response is sent from the answering thread, and what the socket does not
// take at once, like every stream write, goes through the connection's strand.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "plugins/local_command_server/http_message.h"

namespace velnor::plugins::local_command {

class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // `done(false)` when the client has gone.
  virtual void send(std::string bytes, std::function<void(bool delivered)> done) = 0;
  // Ends the stream and closes the connection.
  virtual void finish() = 0;
};

class Exchange {
 public:
  virtual ~Exchange() = default;
  // Answers once; later calls are ignored.
  virtual void respond(HttpResponse response) = 0;
  // Sends the head (no length) and hands the body to the writer.
  virtual std::shared_ptr<StreamWriter> open_stream(HttpResponse head) = 0;
  // Headers every answer of this request carries (the CORS headers).
  HeaderList extra_headers;
};

}  // namespace velnor::plugins::local_command
