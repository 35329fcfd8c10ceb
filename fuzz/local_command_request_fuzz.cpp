// Bytes of one loopback command server connection, fed to the request reader
// in pieces whose sizes the input chooses: every request read keeps the
// header and body bounds, a refusal is an HTTP answer, and the JSON body
// reader and query reader take whatever the request carries.
#include <string>

#include "fuzz_support.h"
#include "plugins/local_command_server/http_message.h"
#include "plugins/local_command_server/json_body.h"

using namespace velnor;
using namespace velnor::plugins::local_command;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  // The first byte picks the piece size (1..256), so splits land anywhere.
  size_t piece = input.empty() ? 1 : static_cast<unsigned char>(input[0]) + 1;
  if (!input.empty()) input.remove_prefix(1);
  RequestReader reader;
  while (!input.empty()) {
    std::string_view chunk = input.substr(0, piece);
    input.remove_prefix(chunk.size());
    auto state = reader.feed(chunk);
    while (state == RequestReader::State::Complete) {
      HttpRequest request = reader.take();
      fuzz::check(request.body.size() <= kMaxBodyBytes, "a body stays within its bound");
      fuzz::check(!request.path.empty() && request.path.front() == '/', "a path starts with a slash");
      for (auto segment : split_path(request.path)) (void)decode_path_segment(segment);
      (void)parse_form_query(request.query);
      auto body = read_json_body(request);
      if (!body) fuzz::check(body.error().status >= 400 && body.error().status < 500, "a body refusal is a client error");
      state = reader.feed({});
    }
    if (state == RequestReader::State::Failed) {
      fuzz::check(reader.failure().status >= 400, "a refused request gets an error status");
      fuzz::check(!serialize_response(reader.failure(), false).empty(), "the refusal is written");
      return 0;
    }
  }
  return 0;
}
