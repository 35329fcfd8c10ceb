/*
 * Answers the page's update calls on a blocking worker: it looks for a newer version, fetches its
 * package and puts it in place of the executable. An update that is found goes into the calling
 * window's resource table, and later calls fetch it there by its id under the same caller. A
 * download leaves its package both on that update and as a resource of its own, and installing can
 * take it from either. So a page checks, then downloads, then installs, or joins the last two in
 * one call.
 */
#include "services/updater_service.h"

#include <limits>

#include "services/shell_args.h"

namespace velnor::services {
namespace {

using commands::CommandResult;

commands::CommandResult answer(const Outcome<>& done) {
  return done ? CommandResult(json(nullptr)) : commands::error(done.error());
}

// A negative or fractional number is not an unsigned JSON number, so -1 and 3.0 are refused. The
// range is tested on the 64-bit value before narrowing; a larger number would otherwise be cut
// down to the id of some other resource.
Result<app::ResourceId> read_rid(const ShellArgs& args, std::string_view key) {
  const json* value = args.find(key);
  if (!value) return fail(args.invalid(key, "missing required key " + std::string(key)));
  bool fits = value->is_number_unsigned() && value->get<uint64_t>() <= std::numeric_limits<app::ResourceId>::max();
  if (!fits) return fail(args.invalid(key, "expected a resource id"));
  return value->get<app::ResourceId>();
}

// An absent key gives an empty optional, while {} or [] gives an optional holding an empty list.
// download depends on the difference: the first keeps the update's own headers, the second
// replaces them with none.
Result<std::optional<update::Headers>> read_headers(const ShellArgs& args) {
  const json* value = args.find("headers");
  if (!value) return std::optional<update::Headers>{};
  update::Headers headers;
  auto bad = [&] { return fail(args.invalid("headers", "expected a map or a list of [name, value] pairs of strings")); };
  if (value->is_object()) {
    for (const auto& [name, v] : value->items()) {
      if (!v.is_string()) return bad();
      headers.emplace_back(name, v.get<std::string>());
    }
  } else if (value->is_array()) {
    for (const auto& pair : *value) {
      // The size is tested before the elements are indexed, since reading past the end of a const
      // JSON array is undefined. ["A", "1"] passes; ["A"] stops at the size test.
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return bad();
      headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  } else {
    return bad();
  }
  // Both forms of input pass through this loop. A colon is refused in names alone, because it ends
  // the name on the wire; a value such as "12:30" may hold one.
  for (const auto& [name, v] : headers) {
    // A line break would smuggle a header of its own into the request.
    if (name.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) return bad();
  }
  return std::optional<update::Headers>(std::move(headers));
}

// 1500 gives 1500 ms and 0 is accepted as a zero duration, which is not the same as no timeout. -1
// and 1.5 are errors.
Result<std::optional<std::chrono::milliseconds>> read_timeout(const ShellArgs& args) {
  const json* value = args.find("timeout");
  if (!value) return std::optional<std::chrono::milliseconds>{};
  if (!value->is_number_unsigned()) return fail(args.invalid("timeout", "expected milliseconds as an unsigned integer"));
  return std::optional(std::chrono::milliseconds(value->get<uint64_t>()));
}

json progress_payload(app::ResourceId rid, const update::DownloadEvent& e) {
  switch (e.kind) {
    case update::DownloadEvent::Started:
      return {{"rid", rid}, {"event", "Started"},
              {"data", {{"contentLength", e.content_length ? json(*e.content_length) : json(nullptr)}}}};
    case update::DownloadEvent::Progress:
      return {{"rid", rid}, {"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
    default:
      return {{"rid", rid}, {"event", "Finished"}, {"data", json::object()}};
  }
}

}  // namespace

// Formatting the date is the one step that can fail. An update without a date or body reports null
// for it, so the keys are the same in every reply.
Result<json> update_check_result(app::ResourceId rid, const update::Update& u) {
  json date = nullptr;
  if (u.date) {
    auto text = update::format_rfc3339(*u.date);
    if (!text) return fail("failed to format updater date: " + text.error());
    date = *text;
  }
  json out = json::object();
  out["rid"] = rid;
  out["currentVersion"] = u.current_version;
  out["version"] = u.version;
  out["date"] = date;
  out["body"] = u.body ? json(*u.body) : json(nullptr);
  out["rawJson"] = u.raw_json;
  return out;
}

void UpdaterService::handle(app::ShellCall call) {
  // Network and disk work: never on the UI thread.
  app_.runtime().spawn_blocking([this, call = std::move(call)]() mutable { call.reply(run(call)); });
}

CommandResult UpdaterService::run(const app::ShellCall& call) {
  if (call.command == "check") return check(call);
  if (call.command == "download") {
    ShellArgs args(kUpdaterServiceName, call);
    auto rid = read_rid(args, "rid");
    if (!rid) return commands::error(rid.error());
    auto bytes = download(call, *rid);
    return bytes ? CommandResult(json(*bytes)) : commands::error(bytes.error());
  }
  // install reads its own id because it accepts two key names for it.
  if (call.command == "install") return answer(install(call));
  if (call.command == "download_and_install") {
    ShellArgs args(kUpdaterServiceName, call);
    auto rid = read_rid(args, "rid");
    if (!rid) return commands::error(rid.error());
    auto bytes = download(call, *rid);
    if (!bytes) return commands::error(bytes.error());
    // install gets the same call and finds the package that download has just kept on the update,
    // so the page need not pass a bytesRid. A failed download returns before this point.
    return answer(install(call));
  }
  return commands::error("unknown command plugin:updater|" + call.command);
}

CommandResult UpdaterService::check(const app::ShellCall& call) {
  ShellArgs args(kUpdaterServiceName, call);
  auto headers = read_headers(args);
  if (!headers) return commands::error(headers.error());
  // The arguments are all read before the updater is built, so a malformed call ends without a
  // request.
  auto timeout = read_timeout(args);
  if (!timeout) return commands::error(timeout.error());
  auto target = args.optional_string("target");
  if (!target) return commands::error(target.error());
  auto updater = update::UpdaterBuilder(config_).build();
  if (!updater) return commands::error(updater.error());
  auto found = updater->check({headers->value_or(update::Headers{}), *timeout, *target});
  if (!found) return commands::error(found.error());
  if (!*found) return json(nullptr);
  auto resource = std::make_shared<UpdateResource>(std::move(**found));
  // The date is checked before the update is stored, so a refusal leaves nothing behind.
  auto probe = update_check_result(0, resource->update());
  if (!probe) return commands::error(probe.error());
  // The id exists only once the update is stored, so it then overwrites the 0 that the probe was
  // built with.
  app::ResourceId rid = app_.resources().add(call.caller, resource);
  (*probe)["rid"] = rid;
  return *probe;
}

Result<app::ResourceId> UpdaterService::download(const app::ShellCall& call, app::ResourceId rid) {
  ShellArgs args(kUpdaterServiceName, call);
  auto resource = app_.resources().get<UpdateResource>(call.caller, rid);
  if (!resource) return fail(resource.error());
  auto headers = read_headers(args);
  if (!headers) return fail(headers.error());
  auto timeout = read_timeout(args);
  if (!timeout) return fail(timeout.error());
  // A copy, because the stored update is const and the overrides are meant for this download
  // alone. Given headers replace the whole list: with A and B stored and C passed, only C is left.
  update::Update u = (*resource)->update();
  if (*headers) u.headers = **headers;
  if (*timeout) u.timeout = *timeout;
  std::string caller = call.caller;
  auto bytes = update::download_update(u, [&](const update::DownloadEvent& e) {
    (void)app_.emit_to(caller, std::string(kDownloadProgressEvent), progress_payload(rid, e));
  });
  if (!bytes) return fail(bytes.error());
  // The update and the new resource share one buffer, so the package is not held twice. A repeated
  // download replaces the one on the update, while the earlier resource keeps its own bytes.
  auto package = std::make_shared<const std::string>(std::move(*bytes));
  (*resource)->keep_package(package);
  return app_.resources().add(call.caller, std::make_shared<UpdatePackageResource>(rid, package));
}

Outcome<> UpdaterService::install(const app::ShellCall& call) {
  ShellArgs args(kUpdaterServiceName, call);
  // updateRid wins when both keys are present.
  auto rid = read_rid(args, args.find("updateRid") ? "updateRid" : "rid");
  if (!rid) return fail(rid.error());
  auto resource = app_.resources().get<UpdateResource>(call.caller, *rid);
  if (!resource) return fail(resource.error());
  const auto& u = (*resource)->update();
  if (u.config.pubkey.empty()) return fail(std::string(update::kPubkeyMissing));
  std::shared_ptr<const std::string> package = (*resource)->package();
  if (args.find("bytesRid")) {
    auto bytes_rid = read_rid(args, "bytesRid");
    if (!bytes_rid) return fail(bytes_rid.error());
    // The package must have been downloaded for this same update: one made for update 5 is refused
    // for update 6, with the same kind of error as an unknown id.
    auto bytes = app_.resources().get<UpdatePackageResource>(call.caller, *bytes_rid);
    if (!bytes || (*bytes)->update_rid != *rid) return fail(app::ResourceTables::invalid(*bytes_rid));
    package = (*bytes)->bytes;
  }
  // Only `download` stores a package, and only after its signature verified.
  if (!package) return fail("the update has not been downloaded yet");
  return update::install_update(*package, u.config.executable);
}

}  // namespace velnor::services
