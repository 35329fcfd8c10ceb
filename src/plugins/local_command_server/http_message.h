// HTTP/1.1 messages of the loopback command server: an incremental request
// reader with bounded header block and body, the response writer, and the
// readers of path segments and form-urlencoded query strings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace velnor::plugins::local_command {

inline constexpr size_t kMaxHeaderBytes = 64 * 1024;
inline constexpr size_t kMaxBodyBytes = 1024 * 1024;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string path;   // still percent-encoded
  std::string query;  // after '?', without it; empty when absent
  HeaderList headers;
  std::string body;
  bool http11 = true;

  // The first header of that name (names compare without case).
  const std::string* header(std::string_view name) const;
  // HTTP/1.1 keeps the connection unless told "close"; 1.0 only on "keep-alive".
  bool keep_alive() const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;  // empty: no body type
  std::string body;
  HeaderList headers;
};

HttpResponse plain_text(int status, std::string text);
HttpResponse json_text(int status, std::string text);
std::string_view reason_phrase(int status);

// The status line and headers (Content-Length from the body unless `streaming`),
// then the body.
std::string serialize_response(const HttpResponse& response, bool keep_alive, bool streaming = false);

// Reads requests from the bytes of one connection, one after another.
class RequestReader {
 public:
  enum class State { NeedMore, Complete, Failed };

  // Adds bytes and answers whether a whole request is there.
  State feed(std::string_view bytes);
  // After Complete: the request; the bytes after it stay for the next one.
  HttpRequest take();
  // After Failed: the answer to send before closing.
  const HttpResponse& failure() const { return failure_; }

 private:
  State parse();
  State fail_with(int status, std::string text);

  std::string buffer_;
  std::optional<HttpRequest> head_;  // header block read, body pending
  size_t body_length_ = 0;
  size_t head_bytes_ = 0;
  std::optional<HttpRequest> ready_;
  HttpResponse failure_;
  bool failed_ = false;
};

// Percent-decodes one path segment; it must decode to UTF-8.
Result<std::string> decode_path_segment(std::string_view segment);
// Splits "a/b/c" (after the leading '/') into its raw segments.
std::vector<std::string_view> split_path(std::string_view path);
// Key-value pairs of application/x-www-form-urlencoded text, in order.
Result<std::vector<std::pair<std::string, std::string>>> parse_form_query(std::string_view query);

}  // namespace velnor::plugins::local_command
