/*
 * Builds the JSON response bodies of the command server and writes its audit lines. Handlers pass
 * in a start time and request id; the result builders and the audit functions turn the start time
 * into a duration at the moment they run. Text that may hold control characters goes through one
 * escaping routine, with a length limit for logs and without one for other uses. The audit
 * functions return early when the Info level is off, and otherwise write a single entry of
 * key=value pairs.
 */
#include "plugins/local_command_server/envelopes.h"

#include "commands/bus/command_info.h"
#include "logging/logging.h"

namespace velnor::plugins::local_command {
namespace {

// The next code point of well-formed UTF-8 (sanitised text); its byte length in `len`.
char32_t next_code_point(std::string_view s, size_t i, size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) { len = 1; return b; }
  // The lead byte gives the length: 0xC3 means 2 bytes, 0xE2 means 3 and 0xF0 means 4.
  // Continuation bytes are not checked, hence the need for well-formed input.
  len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
  // A sequence cut off by the end of the text counts as one byte, which keeps the reads below
  // inside the view.
  if (i + len > s.size()) { len = 1; return 0xfffd; }
  // Keeps the payload bits of the lead byte: the mask is 0x1f, 0x0f or 0x07 for 2, 3 or 4 bytes.
  // For C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = b & (0xff >> (len + 1));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return cp;
}

// The limit counts code points read, not bytes or characters written: a tab counts once though it
// becomes two characters. Nullopt means no limit.
std::string escape(std::string_view text, std::optional<size_t> limit) {
  std::string out;
  size_t written = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    char32_t cp = next_code_point(text, i, len);
    // Reached only when another code point is waiting, so with a limit of 160 a text of exactly
    // 160 stays whole, and one of 161 gets 160 and the dots.
    if (limit && written == *limit) {
      out += "...";
      break;
    }
    if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 32 || (cp >= 127 && cp <= 159)) {
      out += '?';
    } else {
      out.append(text.substr(i, len));
    }
    ++written;
    i += len;
  }
  return out;
}

constexpr std::string_view kTarget = bus::kServerLogTarget;

}  // namespace

std::string_view auth_outcome_name(AuthOutcome outcome) {
  switch (outcome) {
    case AuthOutcome::NotChecked: return "not_checked";
    case AuthOutcome::NotRequired: return "not_required";
    case AuthOutcome::Valid: return "valid";
    case AuthOutcome::Invalid: return "invalid";
    case AuthOutcome::Missing: return "missing";
  }
  // Reached only for a value outside the enumerators, since the switch covers the rest.
  return "not_checked";
}

// Whole milliseconds, rounded down, so 1.9 ms gives 1. The start must not lie after now: a
// negative count would wrap to a huge number in the cast.
uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string log_safe_text(std::string_view text) { return escape(text, 160); }
std::string escape_control_characters(std::string_view text) { return escape(text, std::nullopt); }

// Invalid UTF-8 is replaced during the dump instead of throwing.
std::string dump_sorted(const json& value) {
  return bus::sorted_keys(value).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Carries the same five keys as build_result_error, with error set to null here and result set to
// null there, so clients can read both bodies alike.
HttpResponse build_result_success(int status, const std::string& request_id, Clock::time_point start,
                                  const json& result) {
  json body = {{"durationMs", elapsed_ms(start)}, {"error", nullptr}, {"ok", true}, {"requestId", request_id},
               {"result", result}};
  return json_text(status, dump_sorted(body));
}

HttpResponse build_result_error(int status, const std::string& request_id, Clock::time_point start,
                                std::string_view code, std::string_view message, const json& details) {
  json error = {{"code", code}, {"details", details}, {"message", message}};
  json body = {{"durationMs", elapsed_ms(start)}, {"error", error}, {"ok", false}, {"requestId", request_id},
               {"result", nullptr}};
  return json_text(status, dump_sorted(body));
}

// For answers with no request id or duration to report; error is still an object with code and
// message.
HttpResponse build_short_error(int status, std::string_view code, std::string_view message) {
  json body = {{"error", {{"code", code}, {"message", message}}}, {"ok", false}};
  return json_text(status, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Here error is a bare string, not an object. The listing and detail routes answer their JSON
// errors this way.
HttpResponse build_plain_error(int status, std::string_view message) {
  json body = {{"error", message}};
  return json_text(status, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

void audit_command_request(const CommandAudit& a) {
  // Checked first so that a disabled level costs no string building.
  if (!log::enabled(log::Level::Info, kTarget)) return;
  const auto& c = a.command;
  // The command fields are escaped and shortened, but route, request id and outcome are added as
  // they are, so callers must pass values without spaces or line breaks.
  log::info(kTarget, "[audit] transport=http route=" + std::string(a.route) + " requestId=" + a.request_id +
                         " command=" + log_safe_text(c.command_id) + " domain=" + log_safe_text(c.domain) +
                         " kind=" + log_safe_text(c.kind) + " target=" + log_safe_text(c.target) +
                         " effect=" + log_safe_text(c.effect) + " security=" + log_safe_text(c.security) +
                         " status=" + std::to_string(a.status) + " outcome=" + std::string(a.outcome) +
                         " durationMs=" + std::to_string(elapsed_ms(a.start)) + " known=" +
                         (c.known ? "true" : "false") + " auth=" + std::string(auth_outcome_name(a.auth)));
}

// Differs from the command audit in two ways: it logs an operation id, or "none" without one, and
// takes the known flag from the audit record rather than from the command.
void audit_operation_request(const OperationAudit& a) {
  if (!log::enabled(log::Level::Info, kTarget)) return;
  const auto& c = a.command;
  log::info(kTarget, "[audit] transport=http route=" + std::string(a.route) + " requestId=" + a.request_id +
                         " operationId=" + (a.operation_id ? log_safe_text(*a.operation_id) : "none") +
                         " command=" + log_safe_text(c.command_id) + " domain=" + log_safe_text(c.domain) +
                         " kind=" + log_safe_text(c.kind) + " target=" + log_safe_text(c.target) +
                         " effect=" + log_safe_text(c.effect) + " security=" + log_safe_text(c.security) +
                         " status=" + std::to_string(a.status) + " outcome=" + std::string(a.outcome) +
                         " durationMs=" + std::to_string(elapsed_ms(a.start)) + " known=" +
                         (a.known ? "true" : "false") + " auth=" + std::string(auth_outcome_name(a.auth)));
}

// Logs the id exactly as requested, apart from escaping and shortening, because a 404 has no
// catalog entry to take fields from.
void audit_detail_request(const std::string& request_id, std::string_view command, int status,
                          std::string_view outcome, Clock::time_point start) {
  if (!log::enabled(log::Level::Info, kTarget)) return;
  log::info(kTarget, "[audit] transport=http route=/api/commands/{id} requestId=" + request_id +
                         " command=" + log_safe_text(command) + " status=" + std::to_string(status) +
                         " outcome=" + std::string(outcome) + " durationMs=" + std::to_string(elapsed_ms(start)));
}

void audit_listing_request(const ListingAudit& a) {
  if (!log::enabled(log::Level::Info, kTarget)) return;
  // Empty filters and include are written as "none", so those keys still have a value when the
  // line is split at spaces.
  log::info(kTarget, "[audit] transport=http route=/api/commands requestId=" + a.request_id +
                         " status=" + std::to_string(a.status) + " outcome=" + std::string(a.outcome) +
                         " durationMs=" + std::to_string(elapsed_ms(a.start)) + " page=" + std::to_string(a.page) +
                         " pageSize=" + std::to_string(a.page_size) + " total=" + std::to_string(a.total) +
                         " filters=" + (a.filters.empty() ? "none" : a.filters) +
                         " include=" + (a.include.empty() ? "none" : a.include));
}

}  // namespace velnor::plugins::local_command
