/*
 * Turns the bytes of one connection into HTTP/1.0 and 1.1 requests, writes responses back out as
 * bytes, and decodes path segments and form queries. Bytes enter through feed(), which appends
 * them to one buffer and runs parse(); that reads the header block into head_, waits for the body,
 * then moves the whole request to ready_ for take() to collect. A malformed or oversized request
 * puts the reader into a lasting failed state that holds the answer to send. Paths stay
 * percent-encoded here, so they must be split before their segments are decoded, or an encoded
 * slash would act as a separator.
 */
#include "plugins/local_command_server/http_message.h"

#include <algorithm>
#include <charconv>

#include "support/text.h"

namespace velnor::plugins::local_command {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

bool is_token_char(char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 maps 'A' (0x41) to 'a' (0x61), so one range test covers both cases. The
  // neighbours '@' and '[' become 0x60 and 0x7b, just outside the range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The empty check is needed because all_of is true for an empty range, which would let a header
// line with no name through.
bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// Header values: visible ASCII, obs-text, space and tab; never CR, LF or NUL.
bool is_field_value(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the 0x20 test without
    // this cast.
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
  });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // An escape cut off by the end of the text, such as "%4", yields -1 here and fails like a
      // wrong digit.
      int hi = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return fail("invalid percent-encoding");
      // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  // Checked on the whole output because one character may span several escapes, as in "%C3%A9".
  if (!text::is_utf8(out)) return fail("invalid utf-8 sequence");
  return out;
}

}  // namespace

// The pointer refers into this request's header list, so it is good only while that list is
// neither changed nor destroyed.
const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return &value;
  }
  return nullptr;
}

bool HttpRequest::keep_alive() const {
  const std::string* connection = header("Connection");
  std::string value = connection ? text::ascii_lower(*connection) : "";
  if (http11) return value.find("close") == std::string::npos;
  return value.find("keep-alive") != std::string::npos;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

HttpResponse plain_text(int status, std::string text) {
  return HttpResponse{status, "text/plain; charset=utf-8", std::move(text), {}};
}

HttpResponse json_text(int status, std::string text) {
  return HttpResponse{status, "application/json", std::move(text), {}};
}

// Names and values are written as given, so they must hold no CR or LF. A streaming head carries
// no length, so only the close of the connection marks the end of its body; pass keep_alive as
// false with it.
std::string serialize_response(const HttpResponse& response, bool keep_alive, bool streaming) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_phrase(response.status)) + "\r\n";
  if (!response.content_type.empty()) out += "content-type: " + response.content_type + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  if (!streaming) out += "content-length: " + std::to_string(response.body.size()) + "\r\n";
  out += keep_alive ? "connection: keep-alive\r\n" : "connection: close\r\n";
  out += "\r\n";
  out += response.body;
  return out;
}

RequestReader::State RequestReader::fail_with(int status, std::string text) {
  failed_ = true;
  failure_ = plain_text(status, std::move(text));
  return State::Failed;
}

// Feeding nothing is useful: after take(), it parses a following request whose bytes had already
// arrived.
RequestReader::State RequestReader::feed(std::string_view bytes) {
  if (failed_) return State::Failed;
  buffer_.append(bytes);
  return parse();
}

// Call only after Complete. The reset matters because a moved-from optional still holds a value,
// and parse() would report the emptied request as complete again.
HttpRequest RequestReader::take() {
  HttpRequest request = std::move(*ready_);
  ready_.reset();
  return request;
}

RequestReader::State RequestReader::parse() {
  if (ready_) return State::Complete;
  if (!head_) {
    // Blank lines before a request line are allowed (RFC 9112 2.2).
    while (buffer_.size() >= 2 && buffer_.compare(0, 2, "\r\n") == 0) buffer_.erase(0, 2);
    size_t end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) {
      // Without this limit, a client that does not end its header block could grow the buffer
      // without bound.
      if (buffer_.size() > kMaxHeaderBytes) return fail_with(431, "Request header block larger than 65536 bytes");
      return State::NeedMore;
    }
    // Checked again because the terminator may arrive in the same feed that passes the limit. The
    // 4 counts the closing CR LF CR LF.
    if (end + 4 > kMaxHeaderBytes) return fail_with(431, "Request header block larger than 65536 bytes");
    // This view and those cut from it point into buffer_, so whatever is kept must be copied
    // before the buffer changes.
    std::string_view block(buffer_.data(), end);
    size_t line_end = block.find("\r\n");
    std::string_view line = block.substr(0, line_end);
    HttpRequest request;
    size_t sp1 = line.find(' ');
    // A missing first space carries over as npos, so one test below covers both missing spaces.
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, and the target is the 2 characters from 4.
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
      return fail_with(400, "Malformed request line");
    }
    request.method = std::string(line.substr(0, sp1));
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!is_token(request.method)) return fail_with(400, "Malformed request method");
    if (version == "HTTP/1.1") {
      request.http11 = true;
    } else if (version == "HTTP/1.0") {
      request.http11 = false;
    } else {
      return fail_with(505, "Unsupported HTTP version");
    }
    if (target.empty() || target.front() != '/' ||
        !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; })) {
      return fail_with(400, "Malformed request target");
    }
    size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
    std::optional<size_t> content_length;
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : block.substr(line_end + 2);
    while (!rest.empty()) {
      size_t next = rest.find("\r\n");
      std::string_view field = rest.substr(0, next);
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
      size_t colon = field.find(':');
      // The token test also refuses a space before the colon and folded continuation lines, which
      // begin with a space or tab.
      if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) {
        return fail_with(400, "Malformed header field");
      }
      std::string_view value = trim_ows(field.substr(colon + 1));
      if (!is_field_value(value)) return fail_with(400, "Malformed header field");
      std::string name(field.substr(0, colon));
      // Only Content-Length delimits a body here; a chunked body would otherwise be read as the
      // next request.
      if (iequals(name, "Transfer-Encoding")) return fail_with(501, "Transfer-Encoding is not supported");
      if (iequals(name, "Content-Length")) {
        size_t length = 0;
        // The number must fill the whole value, so "12x" and "5, 5" get 400. A number too large
        // for size_t gets 413, like a length over the limit.
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) {
          if (ec == std::errc::result_out_of_range) {
            return fail_with(413, "Failed to buffer the request body: length limit exceeded");
          }
          return fail_with(400, "Failed to buffer the request body: invalid Content-Length");
        }
        // Repeated equal lengths are accepted; differing ones leave the end of the body ambiguous.
        if (content_length && *content_length != length) {
          return fail_with(400, "Failed to buffer the request body: conflicting Content-Length");
        }
        content_length = length;
      }
      request.headers.emplace_back(std::move(name), std::string(value));
    }
    body_length_ = content_length.value_or(0);
    // Refused on the declared length, before waiting for the body to be buffered.
    if (body_length_ > kMaxBodyBytes) return fail_with(413, "Failed to buffer the request body: length limit exceeded");
    head_bytes_ = end + 4;
    head_ = std::move(request);
  }
  // head_ survives between feeds, so the header block is parsed once. With a 100-byte head, a
  // 20-byte body and 130 bytes buffered, the body is bytes 100 to 119 and the last 10 stay for the
  // next request.
  if (buffer_.size() < head_bytes_ + body_length_) return State::NeedMore;
  head_->body = buffer_.substr(head_bytes_, body_length_);
  buffer_.erase(0, head_bytes_ + body_length_);
  ready_ = std::move(head_);
  // Moving from an optional leaves it engaged; without the reset, the next request would skip its
  // header parsing.
  head_.reset();
  return State::Complete;
}

// Gives at least one segment and keeps empty ones: "/" gives one empty segment, "/a//b" gives "a",
// "" and "b". The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

Result<std::string> decode_path_segment(std::string_view segment) {
  // In a path '+' is an ordinary character, unlike in a form query.
  auto decoded = percent_decode(segment, false);
  if (!decoded) return fail("Invalid URL: " + decoded.error());
  return decoded;
}

Result<std::vector<std::pair<std::string, std::string>>> parse_form_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Splits at the first '=' only: "a=b=c" is key "a" with value "b=c", and a bare "a" has an
    // empty value. Repeated keys are all kept, and one bad escape fails the whole query.
    size_t eq = piece.find('=');
    auto key = percent_decode(piece.substr(0, eq), true);
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1), true);
    if (!key) return fail(key.error());
    if (!value) return fail(value.error());
    pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

}  // namespace velnor::plugins::local_command
