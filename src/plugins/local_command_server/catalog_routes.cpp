// The listing, detail and capabilities routes.
#include <limits>
#include <set>
#include <mutex>

#include "commands/bus/proof_policy.h"
#include "plugins/local_command_server/routes.h"
#include "support/text.h"
#include "support/unicode_case.h"

namespace velnor::plugins::local_command {
namespace {

constexpr uint64_t kDefaultPageSize = 20;
// Larger requests are lowered to this rather than refused: pageSize=500 gives pages of 100, and
// the response reports 100.
constexpr uint64_t kMaxPageSize = 100;
constexpr std::string_view kIncludeMessage =
    "include=examples,schema requires q, label, domain, kind, or target to avoid large responses";

// Values as decoded from the query string, before trimming, lowercasing or default paging, which
// handle_list_commands applies. An absent field stays nullopt, so it can be told from one sent
// empty.
struct CommandListQuery {
  std::optional<std::string> q, label, domain, kind, target, effect, security, availability, include;
  bool internal = false;
  std::optional<uint64_t> page, page_size;
};

// Strict decimal parse: a sign, a space or empty text gives nullopt. Twenty digits are enough for
// the largest uint64_t, 18446744073709551615.
std::optional<uint64_t> read_u64(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With value
    // 1844674407370955161, digit 5 still fits, but digit 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Fails on a query that cannot be decoded, a repeated known field, or a bad boolean or number.
// Unknown keys are ignored.
Result<CommandListQuery> read_list_query(std::string_view raw) {
  auto pairs = parse_form_query(raw);
  if (!pairs) return fail(pairs.error());
  CommandListQuery query;
  std::set<std::string> seen;
  for (auto& [key, value] : *pairs) {
    // Stays null for internal, page and pageSize, which need parsing; the other known keys are
    // stored as text through it.
    std::optional<std::string>* text_field = nullptr;
    if (key == "q") text_field = &query.q;
    else if (key == "label") text_field = &query.label;
    else if (key == "domain") text_field = &query.domain;
    else if (key == "kind") text_field = &query.kind;
    else if (key == "target") text_field = &query.target;
    else if (key == "effect") text_field = &query.effect;
    else if (key == "security") text_field = &query.security;
    else if (key == "availability") text_field = &query.availability;
    else if (key == "include") text_field = &query.include;
    else if (key != "internal" && key != "page" && key != "pageSize") continue;
    // Unknown keys have already been skipped, so x=1&x=2 passes while page=1&page=2 fails.
    if (!seen.insert(key).second) return fail("duplicate field `" + key + "`");
    if (text_field) {
      *text_field = value;
    } else if (key == "internal") {
      if (value != "true" && value != "false") return fail("internal: provided string was not `true` or `false`");
      query.internal = value == "true";
    } else {
      // An empty number is an error, unlike an empty text filter, which is kept here and later
      // counts as absent.
      auto number = read_u64(value);
      if (!number) return fail(key + ": invalid digit found in string");
      (key == "page" ? query.page : query.page_size) = *number;
    }
  }
  return query;
}

// The trimmed value, or nullopt when absent or blank.
std::optional<std::string> given(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = text::trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Joins the filters with AND; an unset one accepts every command. The caller must lowercase q and
// label first, since only the command's side is lowercased here. The other text filters compare
// exactly, including case.
struct Matcher {
  std::optional<std::string> q, label, domain, kind, target, effect, security, availability;
  bool internal;
  bus::Visibility visibility;

  bool operator()(const bus::CommandInfo& c) const {
    // Checked before the filters, so a command that is not visible is neither listed nor counted
    // in the total.
    if (!bus::is_command_visible(c.availability, visibility)) return false;
    // The internal flag widens the listing to include internal commands; it does not limit the
    // listing to them.
    if (c.internal && !internal) return false;
    if ((security && *security != c.security) || (availability && *availability != c.availability) ||
        (domain && *domain != c.domain) || (kind && *kind != c.kind) || (target && *target != c.target) ||
        (effect && *effect != c.effect)) {
      return false;
    }
    // A label must match as a whole: the filter "file" finds the label "File" but not "files".
    if (label) {
      bool found = false;
      for (const auto& l : c.labels) found = found || text::unicode_lower(l) == *label;
      if (!found) return false;
    }
    // One field or label must contain all of q as a substring; words spread over two fields do not
    // match.
    if (q) {
      auto has = [this](const std::string& field) { return text::unicode_lower(field).find(*q) != std::string::npos; };
      bool found = has(c.id) || has(c.title) || has(c.domain) || has(c.kind) || has(c.target) || has(c.effect) ||
                   has(c.security) || has(c.availability) || has(c.description);
      for (const auto& l : c.labels) found = found || has(l);
      if (!found) return false;
    }
    return true;
  }
};

// Gives the audit line the names of the active filters without their values, in a fixed order,
// such as "q,domain". Blank filters are left out because given() has turned them into nullopt.
std::string filter_names(const Matcher& m) {
  std::string out;
  auto add = [&out](bool present, const char* name) {
    if (!present) return;
    if (!out.empty()) out += ',';
    out += name;
  };
  add(m.q.has_value(), "q");
  add(m.label.has_value(), "label");
  add(m.domain.has_value(), "domain");
  add(m.kind.has_value(), "kind");
  add(m.target.has_value(), "target");
  add(m.effect.has_value(), "effect");
  add(m.security.has_value(), "security");
  add(m.availability.has_value(), "availability");
  add(m.internal, "internal");
  return out;
}

json string_list(std::initializer_list<const char*> items) {
  // Starting from an array rather than a default json value makes an empty list come out as []
  // instead of null.
  json list = json::array();
  for (const char* item : items) list.push_back(item);
  return list;
}

}  // namespace

// Parses and normalises the query, then either refuses it or scans the catalog, writes the audit
// line and responds. A query that cannot be parsed gets a plain text 400 before a request id is
// made; later refusals use the JSON error body.
void handle_list_commands(const ServerState& state, const HttpRequest& request, Exchange& exchange) {
  auto query = read_list_query(request.query);
  if (!query) return exchange.respond(plain_text(400, "Failed to deserialize query string: " + query.error()));
  Clock::time_point start = Clock::now();
  std::string request_id = bus::new_proof_text();

  // The order must follow the fields of Matcher: the eight text filters share one type, so a swap
  // would still compile and filter on the wrong field.
  Matcher matcher{given(query->q), given(query->label), given(query->domain), given(query->kind),
                  given(query->target), given(query->effect), given(query->security), given(query->availability),
                  query->internal, state.visibility};
  if (matcher.q) matcher.q = text::unicode_lower(*matcher.q);
  if (matcher.label) matcher.label = text::unicode_lower(*matcher.label);
  bool examples = false;
  bool schema = false;
  // Reads a comma-separated list, trimming each piece and ignoring unknown ones: " examples ,foo"
  // turns on examples only.
  if (query->include) {
    std::string_view rest = *query->include;
    for (;;) {
      size_t comma = rest.find(',');
      std::string_view piece = text::trim_unicode(rest.substr(0, comma));
      examples = examples || piece == "examples";
      schema = schema || piece == "schema";
      // Must come before the step past the comma: npos + 1 wraps to 0, so nothing would be removed
      // and the loop would never end.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::string include = examples && schema ? "examples,schema" : examples ? "examples" : schema ? "schema" : "";
  uint64_t page = query->page.value_or(1);
  // An explicit 0 passes through unchanged, so that it can be refused below instead of becoming
  // the default.
  uint64_t page_size = query->page_size ? std::min(*query->page_size, kMaxPageSize) : kDefaultPageSize;
  std::string filters = filter_names(matcher);

  std::optional<std::string> refusal;
  // Examples and schemas need one of these six filters. Effect, security and internal still
  // filter, but do not satisfy this check alone, and a blank q counts as absent.
  if ((examples || schema) && !matcher.q && !matcher.label && !matcher.domain && !matcher.kind && !matcher.target &&
      !matcher.availability) {
    refusal = std::string(kIncludeMessage);
  } else if (page == 0) {
    refusal = "page must be greater than 0";
  } else if (page_size == 0) {
    refusal = "pageSize must be greater than 0";
  }

  json commands = json::array();
  uint64_t total = 0;
  {
    // Held while references into the catalog are in use and until the audit line is written. The
    // response is built afterwards from JSON already made, so sending it does not hold the lock.
    std::shared_lock lock(*state.catalog_lock);
    if (!refusal) {
      // Matches to skip: page 3 of size 20 starts at offset 40. If the product would overflow, the
      // offset becomes the largest uint64_t, so a huge page number gives an empty page instead of
      // wrapping round to an early one.
      uint64_t offset = (page - 1) > std::numeric_limits<uint64_t>::max() / page_size
                            ? std::numeric_limits<uint64_t>::max()
                            : (page - 1) * page_size;
      for (const auto& command : *state.catalog) {
        if (!matcher(command)) continue;
        // Here total is the zero-based index of this match. Subtracting the offset, once known not
        // to exceed total, avoids the overflow that offset + page_size could cause.
        if (total >= offset && total - offset < page_size) {
          bus::CommandListItem item = bus::to_list_item(command);
          // The heavy fields are dropped from the item, not from the catalog's command, unless
          // include asked for them.
          if (!examples) item.example.reset();
          if (!schema) {
            item.args_schema.reset();
            item.result_schema.reset();
          }
          commands.push_back(bus::to_json(item));
        }
        // Counts matches outside the page too, so the loop cannot stop once the page is full;
        // totalPages and hasMore depend on the full count.
        ++total;
      }
    }
    // A refused request is logged with total 0, because the scan was skipped.
    if (state.audited) audit_listing_request({request_id, refusal ? 400 : 200, refusal ? "invalid_query" : "ok", page, page_size,
                           total, filters, include, start});
  }
  if (refusal) return exchange.respond(build_plain_error(400, *refusal));
  // Rounds up without adding to total first, which could overflow: 41 matches at 20 a page give 2
  // + 1 = 3 pages. The refusal above has already returned when page_size is 0.
  uint64_t total_pages = total == 0 ? 0 : total / page_size + (total % page_size ? 1 : 0);
  json body = {{"ok", true},          {"page", page},
               {"pageSize", page_size}, {"total", total},
               {"totalPages", total_pages}, {"hasMore", page < total_pages},
               {"commands", std::move(commands)}};
  // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw while the
  // response is being built.
  exchange.respond(json_text(200, body.dump(-1, ' ', false, json::error_handler_t::replace)));
}

void handle_get_command(const ServerState& state, const std::string& id, Exchange& exchange) {
  Clock::time_point start = Clock::now();
  std::string request_id = bus::new_proof_text();
  // Holds a JSON copy of the command, so the pointer into the catalog is not used after the lock
  // is released. Empty means not found and leads to the 404.
  std::optional<json> detail;
  {
    std::shared_lock lock(*state.catalog_lock);
    if (const bus::CommandInfo* found = bus::find_catalog_command(*state.catalog, id, state.visibility)) {
      detail = bus::to_json(*found);
    }
    if (state.audited) audit_detail_request(request_id, id, detail ? 200 : 404, detail ? "ok" : "not_found", start);
  }
  if (!detail) return exchange.respond(build_plain_error(404, "Command not found: " + id));
  exchange.respond(json_text(200, detail->dump(-1, ' ', false, json::error_handler_t::replace)));
}

// Describes the interface to clients. The route, filter and field names are literals, so a change
// to read_list_query or to the response bodies must be repeated here by hand.
json capabilities_document(const ServerState& state) {
  // In these nested braces, a list made up entirely of pairs that start with a string becomes a
  // JSON object.
  json list = {
      {"filters", string_list({"q", "label", "domain", "kind", "target", "effect", "security", "availability",
                               "internal", "page", "pageSize"})},
      {"include", string_list({"examples", "schema"})},
      {"includeRequiresFilter", string_list({"examples", "schema"})},
      {"pagination", {{"defaultPage", 1}, {"defaultPageSize", kDefaultPageSize}, {"maxPageSize", kMaxPageSize}}},
      {"responseEnvelope", string_list({"ok", "page", "pageSize", "total", "totalPages", "hasMore", "commands"})},
      {"summaryFields", string_list({"id", "title", "domain", "kind", "target", "effect", "security", "availability",
                                     "internal", "description", "labels", "auth", "execution", "transport"})},
      {"detailRoute", "/api/commands/{id}"}};
  json execute = {
      {"routes", string_list({"/api/commands/{id}/execute"})},
      {"responseEnvelope", string_list({"ok", "requestId", "durationMs", "result", "error"})},
      {"asyncAcceptedStatus", 202},
      {"asyncAcceptedEnvelope", string_list({"ok", "requestId", "status", "operationId", "statusUrl", "eventsUrl"})}};
  // Shared by statusValues and eventTypes below, so the two lists stay equal.
  json statuses = string_list({"queued", "running", "succeeded", "failed", "timedOut"});
  json operations = {{"statusRoute", "/api/operations/{operationId}"},
                     {"eventsRoute", "/api/operations/{operationId}/events"},
                     {"statusValues", statuses},
                     {"statusResponseEnvelope", string_list({"ok", "operation"})},
                     {"eventTypes", statuses}};
  json metadata = string_list({"id", "title", "domain", "labels", "kind", "target", "effect", "security",
                               "description", "internal", "example", "auth", "argsSchema", "resultSchema",
                               "timeoutMs", "execution", "transport", "since", "deprecated"});
  json audit = {{"enabled", true},
                {"routes", string_list({"/api/commands", "/api/commands/{id}", "/api/commands/{id}/execute",
                                        "/api/operations/{operationId}", "/api/operations/{operationId}/events"})},
                {"includes", string_list({"requestId", "transport", "commandId", "domain", "kind", "target",
                                          "effect", "security", "outcome", "durationMs", "auth"})},
                {"omits", string_list({"authorization", "token", "args", "result"})}};
  // Tells clients only whether a token is set; the token itself does not enter the document.
  json security = {
      {"tokenConfigured", !state.token_copy().empty()},
      {"tokenRequiredFor", string_list({"security:protected", "security:sensitive", "effect:write",
                                        "effect:destructive", "effect:external", "auth:always"})},
      {"cors", "loopback-origins"},
      {"allowedOrigins", string_list({"http://localhost:*", "http://127.0.0.1:*", "http://[::1]:*",
                                      "http://*.localhost:*", "velnor://localhost"})},
      {"auditLogs", audit}};
  // Taken from the constants and the server state, so these numbers follow a change of limits
  // without an edit here.
  json limits = {{"rateLimitPerSec", kRateLimitPerSec},
                 {"timeoutSecs", state.timeout_secs},
                 {"operationTtlMs", kOperationTtlMs},
                 {"maxOperations", kMaxOperations}};
  json document = {{"ok", true},
                   {"server", kServerName},
                   {"version", 1},
                   {"commands", {{"list", list}, {"execute", execute}, {"operations", operations}, {"metadata", metadata}}},
                   {"security", security},
                   {"limits", limits}};
  return bus::sorted_keys(document);
}

void handle_capabilities(const ServerState& state, Exchange& exchange) {
  exchange.respond(json_text(200, capabilities_document(state).dump()));
}

}  // namespace velnor::plugins::local_command
