/*
 * Checks the two endpoints of a direct update request and runs the updater against them. A request
 * passes from check_request (its shape) through validate_updater_endpoints (its values) to
 * run_direct_update_check, which hands the network work to a blocking task and waits for it under
 * a deadline. The task and the waiter share a PendingCheck for the result and an atomic flag for
 * cancelling. An offered update ends up in the caller's resource table, and the answer carries its
 * id.
 */
#include "commands/update/direct_update_check.h"

#include <cctype>
#include <condition_variable>
#include <mutex>

#include "shell/deep_link_url.h"
#include "services/updater_service.h"

namespace velnor::commands {
namespace {

constexpr std::string_view kPlaceholder = "{{current_version}}";
constexpr std::string_view kEncodedPlaceholder = "%7B%7Bcurrent_version%7D%7D";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, as it would then be found without
  // end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Why an address is no absolute URL, in the words URL parsers use.
std::string url_error(std::string_view text) {
  // Called once url::parse has refused the text, so this only picks a reason and never decides
  // validity; what matches no earlier test gets the last message.
  size_t colon = text.find(':');
  bool has_scheme = colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0]));
  for (size_t i = 1; has_scheme && i < colon; ++i) {
    char c = text[i];
    has_scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  }
  if (!has_scheme) return "relative URL without a base";
  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // User info is dropped first, or the colon in "user:pass@host" could be taken for the start of a
  // port.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority[0] == ':') return "empty host";
  // A bracketed IPv6 host has colons of its own, so the port test is left out for it.
  if (authority[0] != '[') {
    if (auto port = authority.rfind(':'); port != std::string_view::npos) {
      std::string_view digits = authority.substr(port + 1);
      bool numeric = digits.find_first_not_of("0123456789") == std::string_view::npos;
      // Six digits are enough to judge and keep stoul from overflowing: "70000" is refused as
      // above 65535, while an empty port as in "host:" passes.
      if (!numeric || (digits.size() > 0 && std::stoul(std::string(digits.substr(0, 6))) > 65535)) {
        return "invalid port number";
      }
    }
  }
  return "invalid domain character";
}

Result<std::string> check_endpoint(const std::string& endpoint, bool first, const std::string& prefix) {
  if (endpoint.find(prefix) == std::string::npos) {
    return fail("updater endpoint does not match selected dimension: " + endpoint);
  }
  // The suffix is tested on the text as it was sent, so the placeholder may come with plain braces
  // or already percent-encoded.
  if (first && !ends_with(endpoint, "/from/{{current_version}}.json") &&
      !ends_with(endpoint, "/from/%7B%7Bcurrent_version%7D%7D.json")) {
    return fail("first updater endpoint must be the version-aware from/{{current_version}} manifest");
  }
  if (!first && !ends_with(endpoint, "/latest.json")) return fail("second updater endpoint must be latest.json");
  // Encoded before parsing, so the parser sees no raw braces; an endpoint that already has the
  // encoded form comes through unchanged.
  std::string encoded = replace_all(endpoint, kPlaceholder, kEncodedPlaceholder);
  auto parsed = url::parse(encoded);
  if (!parsed) return fail("invalid updater endpoint URL: " + url_error(encoded));
  if (parsed->scheme != "https") return fail("updater endpoints must use https in release builds");
  return parsed->scheme + encoded.substr(encoded.find(':'));
}

std::string describe(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  // Floats are tested before is_number, which is true for them as well: 1.5 gives "floating point
  // `1.5`" and 3 gives "integer `3`".
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_number()) return "integer `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  return v.is_array() ? "sequence" : "map";
}

// The request's members as the JSON reader sees them: types in the order
// given, then the missing fields in declaration order.
std::optional<std::string> check_request(const json& v) {
  // The first wrong type ends the check, so it is reported even when another field is missing.
  // Unknown keys are passed over.
  for (const auto& [key, value] : v.items()) {
    if (key == "platform" || key == "track") {
      if (!value.is_string()) return "invalid type: " + describe(value) + ", expected a string";
    } else if (key == "endpoints") {
      if (!value.is_array()) return "invalid type: " + describe(value) + ", expected a sequence";
      for (const auto& item : value) {
        if (!item.is_string()) return "invalid type: " + describe(item) + ", expected a string";
      }
    }
  }
  for (const char* key : {"platform", "track", "endpoints"}) {
    if (!v.contains(key)) return std::string("missing field `") + key + "`";
  }
  return std::nullopt;
}

// Held through a shared_ptr by both sides, so a task that finishes after the timeout still has a
// valid place to write to.
struct PendingCheck {
  std::mutex mutex;
  std::condition_variable done;
  // Empty until the task is done. Then it holds an error, or an inner optional that is empty when
  // no update is offered.
  std::optional<Result<std::optional<update::Update>>> result;
};

}  // namespace

Result<std::vector<std::string>> validate_updater_endpoints(const json& request) {
  // Needs a request of the shape check_request accepts, since at() and get() throw on a missing
  // field or a wrong type.
  std::string platform = request.at("platform").get<std::string>();
  std::string track = request.at("track").get<std::string>();
  const json& endpoints = request.at("endpoints");
  if (platform != "macos" && platform != "linux" && platform != "windows") {
    return fail("unsupported updater platform: " + platform);
  }
  if (track != "beta" && track != "stable") return fail("unsupported updater track: " + track);
  if (endpoints.size() != 2) return fail("direct updater check requires exactly two endpoints");
  // For "macos" and "beta" this is "/updates/macos/direct/beta/", which both endpoints must
  // contain.
  std::string prefix = "/updates/" + platform + "/direct/" + track + "/";
  std::vector<std::string> out;
  for (size_t i = 0; i < 2; ++i) {
    auto checked = check_endpoint(endpoints[i].get<std::string>(), i == 0, prefix);
    if (!checked) return fail(checked.error());
    out.push_back(std::move(*checked));
  }
  return out;
}

CommandResult run_direct_update_check(app::AppHandle& app, const std::string& caller,
                                      std::vector<std::string> endpoints, const DirectCheckOptions& options) {
  update::UpdaterConfig config = update::updater_config(app.context());
  config.http = options.http;
  auto updater = update::UpdaterBuilder(std::move(config)).endpoints(std::move(endpoints)).build();
  if (!updater) return error(updater.error());
  // Fixed before the task is queued, so time spent waiting for a worker counts against the
  // deadline too.
  auto deadline = std::chrono::steady_clock::now() + options.deadline;
  auto pending = std::make_shared<PendingCheck>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  app.runtime().spawn_blocking([updater = std::move(*updater), pending, cancel] {
    auto result = updater.check({}, cancel);
    // Taken only after the check has returned; holding it during the transfer would keep the
    // waiter from waking at its deadline.
    std::lock_guard lock(pending->mutex);
    pending->result = std::move(result);
    pending->done.notify_all();
  });
  std::unique_lock lock(pending->mutex);
  // The predicate covers a task that finished before the wait began, as well as spurious wakeups.
  if (!pending->done.wait_until(lock, deadline, [&] { return pending->result.has_value(); })) {
    cancel->store(true);  // the transfer stops at its next progress tick and leaves nothing behind
    return error("direct updater check timed out after 12s");
  }
  auto found = std::move(*pending->result);
  lock.unlock();
  if (!found) return error(found.error());
  if (!*found) return json(nullptr);
  auto resource = std::make_shared<services::UpdateResource>(std::move(**found));
  // Reads the update from the resource because it was moved out of the local result above. The
  // resource joins the table only once this succeeds, so a failed answer leaves no entry there.
  auto answer = services::update_check_result(0, resource->update());
  if (!answer) return error(answer.error());
  (*answer)["rid"] = app.resources().add(caller, resource);
  return *answer;
}

void register_updater_commands(HandlerTable& table) {
  table.bind_record_check("DirectUpdaterCheckRequest", check_request);
  table.bind("direct_updater_check", [](CommandCall& call) -> CommandResult {
    auto endpoints = validate_updater_endpoints(call.args.at("request"));
    if (!endpoints) return error(endpoints.error());
    return run_direct_update_check(call.app, call.caller, std::move(*endpoints));
  });
}

}  // namespace velnor::commands
