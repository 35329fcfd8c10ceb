/*
 * Turns a request body into one JSON value, or into the plain-text response that refuses it.
 * read_json_body checks the content type first, so a wrong one answers 415 before the body is
 * parsed, then passes the body to parse_strict_json. There the library's SAX parser drives a
 * builder that keeps a stack of open containers; a handler that returns false stops the parse and
 * leaves its reason behind. How that reason begins decides between 422 and 400.
 */
#include "plugins/local_command_server/json_body.h"

#include <set>
#include <vector>

#include "support/text.h"

namespace velnor::plugins::local_command {
namespace {

// Builds the value itself so that each object can remember its member names.
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return fault("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Frame& frame = stack_.back();
    // For {"a":1,"a":2} the second insert fails before the value 2 is read. read_json_body matches
    // the opening words of this message to answer 422, so the two places must change together.
    if (!frame.names.insert(name).second) return fault("duplicate field `" + name + "`");
    frame.pending_key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  json result;
  std::string error_;

 private:
  // One container still being filled. Arrays leave names and pending_key empty.
  struct Frame {
    json value;
    std::set<std::string> names;
    std::string pending_key;
  };

  bool fault(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool put(json value) {
    // With no open container this is the top-level value: a bare scalar, or the outermost
    // container just closed.
    if (stack_.empty()) {
      result = std::move(value);
      return true;
    }
    Frame& frame = stack_.back();
    if (frame.value.is_object()) {
      frame.value[frame.pending_key] = std::move(value);
    } else {
      frame.value.push_back(std::move(value));
    }
    return true;
  }

  bool open(json container) {
    // Checked before the push, so 128 nested containers pass and the 129th is refused.
    if (stack_.size() >= kMaxBodyDepth) return fault("nesting deeper than 128 levels");
    stack_.push_back(Frame{std::move(container), {}, {}});
    return true;
  }

  bool close() {
    // The frame is popped before put() so that the parent is on top again; its pending_key still
    // names this child.
    json value = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(value));
  }

  std::vector<Frame> stack_;
};

}  // namespace

bool is_json_content_type(const std::string* content_type) {
  if (!content_type) return false;
  // Held in a local because media is only a view into it.
  std::string value = text::ascii_lower(*content_type);
  std::string_view media(value);
  media = media.substr(0, media.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  if (media == "application/json") return true;
  // The prefix is 12 characters long, so the search for a second slash starts right after it:
  // application/problem+json passes, application/a/b+json does not.
  return text::starts_with(media, "application/") && text::ends_with(media, "+json") &&
         media.find('/', 12) == std::string_view::npos;
}

Result<json> parse_strict_json(std::string_view text) {
  StrictBuilder builder;
  // The last two flags demand that the whole text be consumed and let comments in it be skipped.
  bool ok = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, true);
  if (!ok) return fail(builder.error_.empty() ? std::string("invalid JSON") : builder.error_);
  return std::move(builder.result);
}

HttpResponse shape_rejection(std::string_view description) {
  return plain_text(422, "Failed to deserialize the JSON body into the target type: " + std::string(description));
}

Result<json, HttpResponse> read_json_body(const HttpRequest& request) {
  if (!is_json_content_type(request.header("Content-Type"))) {
    return Err<HttpResponse>{plain_text(415, "Expected request with `Content-Type: application/json`")};
  }
  auto parsed = parse_strict_json(request.body);
  if (!parsed) {
    // A repeated member is a shape error of the target type, as in a typed reader.
    if (text::starts_with(parsed.error(), "duplicate field")) return Err<HttpResponse>{shape_rejection(parsed.error())};
    return Err<HttpResponse>{plain_text(400, "Failed to parse the request body as JSON: " + parsed.error())};
  }
  return std::move(*parsed);
}

}  // namespace velnor::plugins::local_command
