// The answer forms of the loopback command server (result envelope, short
// error envelope, plain error body), the log-safe form of outside text and
// the audit lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/bus/command_catalog.h"
#include "plugins/local_command_server/http_message.h"
#include "support/json.h"

namespace velnor::plugins::local_command {

using Clock = std::chrono::steady_clock;

enum class AuthOutcome { NotChecked, NotRequired, Valid, Invalid, Missing };
std::string_view auth_outcome_name(AuthOutcome outcome);

uint64_t elapsed_ms(Clock::time_point start);

// Caller and catalogue text in an audit line: one line, at most 160 characters.
std::string log_safe_text(std::string_view text);
// Control characters escaped as in the audit lines, without the length cut.
std::string escape_control_characters(std::string_view text);

HttpResponse build_result_success(int status, const std::string& request_id, Clock::time_point start,
                                  const json& result);
HttpResponse build_result_error(int status, const std::string& request_id, Clock::time_point start,
                                std::string_view code, std::string_view message,
                                const json& details = json(nullptr));
HttpResponse build_short_error(int status, std::string_view code, std::string_view message);
HttpResponse build_plain_error(int status, std::string_view message);

// A JSON value written with every object's members in byte order.
std::string dump_sorted(const json& value);

struct CommandAudit {
  std::string_view route;
  const std::string& request_id;
  const bus::ResolvedCommand& command;
  int status;
  std::string_view outcome;
  AuthOutcome auth;
  Clock::time_point start;
};
void audit_command_request(const CommandAudit& audit);

struct OperationAudit {
  std::string_view route;
  const std::string& request_id;
  std::optional<std::string_view> operation_id;
  const bus::ResolvedCommand& command;  // "unknown" everywhere when not found
  int status;
  std::string_view outcome;
  bool known;
  AuthOutcome auth;
  Clock::time_point start;
};
void audit_operation_request(const OperationAudit& audit);

void audit_detail_request(const std::string& request_id, std::string_view command, int status,
                          std::string_view outcome, Clock::time_point start);

struct ListingAudit {
  const std::string& request_id;
  int status;
  std::string_view outcome;
  uint64_t page;
  uint64_t page_size;
  uint64_t total;
  std::string filters;
  std::string include;
  Clock::time_point start;
};
void audit_listing_request(const ListingAudit& audit);

}  // namespace velnor::plugins::local_command
