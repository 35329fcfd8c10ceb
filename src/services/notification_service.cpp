/*
 * Turns page commands into desktop notifications and carries the server's signals back to windows
 * as events. Each command runs on a blocking worker: options are validated into a request, given
 * an id, then shown at once or held behind a clock timer that later takes the same showing step.
 * One mutex guards the shared maps of shown and pending notifications, channels, action types and
 * listeners. It is not recursive, so helpers that lock must be called without it, and calls to the
 * notification server are made with it released. Signals arrive with server ids, which are mapped
 * back to page ids through the shown map.
 */
#include "services/notification_service.h"

#include <limits>

#include "context/app_context.h"
#include "logging/logging.h"
#include "services/shell_args.h"

namespace velnor::services {

namespace {
using commands::CommandResult;
using commands::error;

constexpr std::string_view kLogTarget = "velnor_lib::services::notification";

// Servers that read markup in bodies would take "<" from a page as a tag.
std::string escape_markup(const std::string& text) {
  std::string out;
  // Works one character at a time, so the "&" of an entity just written is not escaped again:
  // "a<b&c" becomes "a&lt;b&amp;c".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Maps the reason number of the server's closed signal to the word sent to pages; a number outside
// 1 to 3, such as 4, gives "unknown".
std::string_view close_reason(uint32_t reason) {
  switch (reason) {
    case 1: return "expired";
    case 2: return "dismissed";
    case 3: return "closed";
    default: return "unknown";
  }
}

// An absent list is an error only when `required`; otherwise the result is empty, and the caller
// must check for the key itself to tell "absent" from "given but empty".
Result<std::vector<int32_t>> read_ids(const ShellArgs& args, bool required) {
  std::vector<int32_t> ids;
  const json* value = args.find("ids");
  if (!value) {
    if (required) return fail(args.invalid("ids", "missing required key ids"));
    return ids;
  }
  if (!value->is_array()) return fail(args.invalid("ids", "expected a list of notification ids"));
  for (const auto& id : *value) {
    // The range is tested on the 64-bit value before narrowing, so 2147483648 is refused instead
    // of wrapping to a negative id.
    if (!id.is_number_integer() || id.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
        id.get<int64_t>() > std::numeric_limits<int32_t>::max()) {
      return fail(args.invalid("ids", "expected a list of notification ids"));
    }
    ids.push_back(id.get<int32_t>());
  }
  return ids;
}

// Reads {id, title} pairs in page order, keeping duplicates. One malformed entry fails the whole
// list; an id must not be empty, but a title may be.
Result<std::vector<std::pair<std::string, std::string>>> read_actions(const json& list) {
  std::vector<std::pair<std::string, std::string>> actions;
  if (!list.is_array()) return fail("expected a list of {id, title}");
  for (const auto& a : list) {
    if (!a.is_object() || !a.contains("id") || !a["id"].is_string() || a["id"].get<std::string>().empty() ||
        !a.contains("title") || !a["title"].is_string()) {
      return fail("expected a list of {id, title}");
    }
    actions.emplace_back(a["id"].get<std::string>(), a["title"].get<std::string>());
  }
  return actions;
}

}  // namespace

// One notification as a page asked for it.
struct NotificationOptions {
  // Empty when the page gave no id; `send` fills it in before anything is shown or scheduled.
  std::optional<int32_t> id;
  json record;  // what get_active / get_pending give back
  platform::NotificationRequest request;
  // Key into the registered action types, kept after lookup so that a click event can report it.
  std::string action_type_id;
  // Milliseconds since the epoch; empty, or not later than now, means show immediately.
  std::optional<int64_t> at_ms;
};

struct NotificationService::State {
  std::mutex mutex;
  // Keyed by the page's id, with the server's own id inside the entry; an entry also lets a resend
  // replace the notification on screen.
  std::map<int32_t, Shown> shown;
  // An entry lives from scheduling until its timer fires, it is cancelled, or the same id is sent
  // again.
  std::map<int32_t, Pending> pending;
  std::map<std::string, json> channels;  // by id, in id order
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> action_types;
  std::set<std::string> listeners;  // window labels
  // Filled by the first successful query made while showing, then reused for later notifications.
  std::optional<std::vector<std::string>> capabilities;
  int32_t next_id = 1;

  // A free id of ours (neither shown nor pending).
  int32_t allocate() {
    // The caller must hold the mutex. With ids 1 and 2 in use and next_id at 1, this steps to 3,
    // returns it and leaves 4 as the next candidate. Generated ids are positive, though a page may
    // supply its own zero or negative id.
    while (next_id <= 0 || shown.count(next_id) || pending.count(next_id)) {
      next_id = next_id == std::numeric_limits<int32_t>::max() ? 1 : next_id + 1;
    }
    return next_id++;
  }
  // Linear search, because the map is ordered by page id and not by server id. The caller must
  // hold the mutex.
  std::optional<int32_t> by_server_id(uint32_t server_id) const {
    for (const auto& [id, s] : shown) {
      if (s.server_id == server_id) return id;
    }
    return std::nullopt;
  }
};

NotificationService::NotificationService(app::AppHandle& app, platform::NotificationServer& server)
    : app_(app), server_(server), state_(std::make_shared<State>()) {
  // Both callbacks capture `this`, which is why the destructor replaces them with empty ones.
  server_.set_signals({[this](uint32_t id, uint32_t reason) { on_closed(id, reason); },
                       [this](uint32_t id, const std::string& key) { on_action(id, key); }});
}

NotificationService::~NotificationService() {
  // Signals are detached before the timers are cancelled, as both kinds of callback point at this
  // object.
  server_.set_signals({});
  std::lock_guard lock(state_->mutex);
  for (const auto& [id, p] : state_->pending) app_.platform().clock->cancel(p.timer);
}

void NotificationService::handle(app::ShellCall call) {
  // Every command may wait on the session bus: keep it off the calling thread.
  app_.runtime().spawn_blocking([this, call = std::move(call)]() mutable { call.reply(run(call)); });
}

// Asks the server afresh instead of using the cached capabilities, so the permission answers
// follow whether a server responds now.
bool NotificationService::reachable() { return server_.capabilities().ok(); }

// Validates one options object without sending anything. `key` is only the argument name used in
// error messages: "options" for a single notification, "notifications" for a batch entry. Takes
// the mutex near the end, so the caller must not hold it.
Result<NotificationOptions> NotificationService::read(const json& options, const std::string& key,
                                                      const app::ShellCall& call) {
  ShellArgs args(kNotificationServiceName, call);
  auto bad = [&](std::string_view detail) { return fail(args.invalid(key, detail)); };
  if (!options.is_object()) return bad("expected notification options");
  NotificationOptions out;
  // The page's object is kept whole, including keys not read here, so that the listing commands
  // can give it back.
  out.record = options;
  auto text = [&](const char* name, std::string& into, bool required) -> bool {
    auto it = options.find(name);
    // A null counts as absent: fine for an optional text, an error for a required one.
    if (it == options.end() || it->is_null()) return !required;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!text("title", out.request.summary, true)) return bad("title must be a string");
  if (!text("body", out.request.body, false)) return bad("body must be a string");
  if (!text("icon", out.request.icon, false)) return bad("icon must be a string");
  if (!text("sound", out.request.sound_name, false)) return bad("sound must be a string");
  if (!text("actionTypeId", out.action_type_id, false)) return bad("actionTypeId must be a string");
  std::string channel_id;
  if (!text("channelId", channel_id, false)) return bad("channelId must be a string");
  if (auto it = options.find("id"); it != options.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<int64_t>() < std::numeric_limits<int32_t>::min() ||
        it->get<int64_t>() > std::numeric_limits<int32_t>::max()) {
      return bad("id must be a 32-bit integer");
    }
    out.id = it->get<int32_t>();
  }
  // Only the types are checked here; the values are read below, where null and absent both mean
  // false.
  for (const char* flag : {"silent", "ongoing"}) {
    auto it = options.find(flag);
    if (it != options.end() && !it->is_null() && !it->is_boolean()) return bad(std::string(flag) + " must be a boolean");
  }
  // The first test must come first: for a null value, the typed `value` call after it would throw
  // a type error.
  out.request.silent = options.value("silent", json(false)).is_boolean() && options.value("silent", false);
  if (options.value("ongoing", json(false)).is_boolean() && options.value("ongoing", false)) {
    out.request.expire_timeout_ms = 0;  // stays until the user closes it
  }
  if (auto it = options.find("actions"); it != options.end() && !it->is_null()) {
    auto actions = read_actions(*it);
    if (!actions) return bad("actions: " + actions.error());
    out.request.actions = std::move(*actions);
  }
  if (auto it = options.find("schedule"); it != options.end() && !it->is_null()) {
    if (!it->is_object() || !it->contains("at") || !(*it)["at"].is_number_integer()) {
      return bad("schedule must be {at: milliseconds since the epoch}");
    }
    out.at_ms = (*it)["at"].get<int64_t>();
  }
  // Action types and channels are resolved now, so a scheduled notification keeps the settings
  // they had when it was requested.
  std::lock_guard lock(state_->mutex);
  if (!out.action_type_id.empty()) {
    auto type = state_->action_types.find(out.action_type_id);
    if (type == state_->action_types.end()) return fail("unknown notification action type " + out.action_type_id);
    // The notification's own actions come first, followed by those of its registered type.
    out.request.actions.insert(out.request.actions.end(), type->second.begin(), type->second.end());
  }
  if (!channel_id.empty()) {
    auto channel = state_->channels.find(channel_id);
    if (channel == state_->channels.end()) return fail("unknown notification channel " + channel_id);
    // Importance 0 to 2 (none, min, low) is a quiet notification; the rest is normal.
    int importance = channel->second.value("importance", 3);
    // A channel without an importance counts as 3 and gets urgency 1; importance 2 gives 0.
    out.request.urgency = importance <= 2 ? 0 : 1;
    // The channel's sound is only a fallback: a sound named by the notification itself wins.
    if (out.request.sound_name.empty() && channel->second.value("sound", json()).is_string()) {
      out.request.sound_name = channel->second["sound"].get<std::string>();
    }
  }
  return out;
}

// Sends to the server at once and records the result as shown. `options.id` must be set, and the
// mutex must not be held. Works on a copy of the request, since it is adapted to what the server
// supports.
Result<int32_t> NotificationService::show_now(const NotificationOptions& options) {
  auto request = options.request;
  request.app_name = app_.context().config.product_name.value_or("Velnor");
  int32_t id = *options.id;
  std::vector<std::string> caps;
  {
    std::lock_guard lock(state_->mutex);
    // Passing the server's earlier id makes it replace the notification already on screen instead
    // of adding a second one.
    if (auto it = state_->shown.find(id); it != state_->shown.end()) request.replaces_id = it->second.server_id;
    if (state_->capabilities) caps = *state_->capabilities;
  }
  // Empty means not yet known, or a server that reported none; in both cases it is asked again.
  if (caps.empty()) {
    auto read = server_.capabilities();
    if (!read) return fail(read.error());
    caps = *read;
    std::lock_guard lock(state_->mutex);
    state_->capabilities = caps;
  }
  auto has = [&](std::string_view cap) { return std::find(caps.begin(), caps.end(), cap) != caps.end(); };
  // Escaped only for servers that parse markup; others would show "&lt;" literally.
  if (has("body-markup")) request.body = escape_markup(request.body);
  if (!has("actions")) request.actions.clear();
  if (request.silent) request.sound_name.clear();
  auto server_id = server_.notify(request);
  if (!server_id) return fail(server_id.error());
  json record = options.record;
  record["id"] = id;
  // It is no longer waiting, so the active listing gives it back without its schedule.
  record.erase("schedule");
  std::lock_guard lock(state_->mutex);
  state_->shown[id] = Shown{*server_id, std::move(record), options.action_type_id};
  return id;
}

// Settles the id first, then shows now or schedules. Entries without an id get different numbers
// even within one batch, because allocation moves the counter on.
Result<int32_t> NotificationService::send(NotificationOptions options) {
  {
    std::lock_guard lock(state_->mutex);
    if (!options.id) options.id = state_->allocate();
    // Sending an id again replaces its pending notification too.
    if (auto old = state_->pending.find(*options.id); old != state_->pending.end()) {
      app_.platform().clock->cancel(old->second.timer);
      state_->pending.erase(old);
    }
  }
  const int32_t id = *options.id;
  const int64_t now = app_.platform().clock->now_ms();
  // With now at 7000, a time of 5000 shows immediately, while 9000 sets a timer for 2000 ms.
  if (!options.at_ms || *options.at_ms <= now) return show_now(options);
  auto shared = std::make_shared<NotificationOptions>(std::move(options));
  // Held while the timer is created and its entry stored: a timer firing at once must wait for the
  // lock, and so finds the entry instead of taking the notification for cancelled.
  std::lock_guard lock(state_->mutex);
  uint64_t timer = app_.platform().clock->call_after(*shared->at_ms - now, [this, shared, id] {
    // Showing may wait on the server, so the timer callback only hands the work to a blocking
    // worker.
    app_.runtime().spawn_blocking([this, shared, id] {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->pending.erase(id) == 0) return;  // cancelled meanwhile
      }
      // The page already received its id when scheduling succeeded, so a failure here can only be
      // logged.
      if (auto shown = show_now(*shared); !shown) {
        log::warn(kLogTarget, "[notification] scheduled notification " + std::to_string(id) + " not shown: " + shown.error());
      }
    });
  });
  json record = shared->record;
  record["id"] = id;
  state_->pending[id] = Pending{timer, std::move(record)};
  return id;
}

// Ids that are neither shown nor pending are skipped. With `drop_pending` false, a scheduled
// notification with a listed id stays scheduled.
void NotificationService::close_ids(const std::vector<int32_t>& ids, bool drop_pending) {
  // Server ids are collected under the lock and closed after it is released, so a slow server does
  // not block other commands or signals.
  std::vector<uint32_t> server_ids;
  {
    std::lock_guard lock(state_->mutex);
    for (int32_t id : ids) {
      if (drop_pending) {
        if (auto p = state_->pending.find(id); p != state_->pending.end()) {
          app_.platform().clock->cancel(p->second.timer);
          state_->pending.erase(p);
        }
      }
      if (auto s = state_->shown.find(id); s != state_->shown.end()) server_ids.push_back(s->second.server_id);
    }
  }
  for (uint32_t server_id : server_ids) {
    if (auto closed = server_.close(server_id); !closed) {
      log::warn(kLogTarget, "[notification] close failed: " + closed.error());
    }
  }
  // The server's NotificationClosed signal removes them; do not wait for it.
  std::lock_guard lock(state_->mutex);
  for (int32_t id : ids) state_->shown.erase(id);
}

// A signal whose server id is not in the shown map is ignored. The lock ends before listeners are
// told, because telling them takes it again.
void NotificationService::on_closed(uint32_t server_id, uint32_t reason) {
  std::optional<int32_t> id;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->by_server_id(server_id);
    if (id) state_->shown.erase(*id);
  }
  if (id) tell_listeners(kNotificationClosedEvent, {{"id", *id}, {"reason", close_reason(reason)}});
}

void NotificationService::on_action(uint32_t server_id, const std::string& key) {
  json payload;
  {
    std::lock_guard lock(state_->mutex);
    auto id = state_->by_server_id(server_id);
    if (!id) return;  // another program's notification
    payload = {{"id", *id}, {"actionId", key}};
    // The reference points into the map, so it is used only while the lock is held. The entry
    // stays in place: a click does not remove it, the closed signal does.
    const auto& type = state_->shown[*id].action_type_id;
    if (!type.empty()) payload["actionTypeId"] = type;
  }
  tell_listeners(kNotificationActionEvent, payload);
}

void NotificationService::tell_listeners(std::string_view event, const json& payload) {
  std::set<std::string> labels;
  {
    std::lock_guard lock(state_->mutex);
    // Copied so that events are emitted without the lock; one failed delivery does not stop the
    // remaining windows.
    labels = state_->listeners;
  }
  for (const auto& label : labels) {
    if (auto sent = app_.emit_to(label, std::string(event), payload); !sent) {
      log::debug(kLogTarget, "[notification] event not delivered to " + label + ": " + sent.error());
    }
  }
}

CommandResult NotificationService::run(const app::ShellCall& call) {
  ShellArgs args(kNotificationServiceName, call);
  const auto& cmd = call.command;
  if (cmd == "is_permission_granted") return json(reachable());
  if (cmd == "request_permission" || cmd == "permission_state" || cmd == "check_permissions") {
    return json(reachable() ? "granted" : "denied");
  }
  if (cmd == "notify" || cmd == "show") {
    // The whole argument object is the options here; there is no nested "options" key.
    auto options = read(call.args, "options", call);
    if (!options) return error(options.error());
    auto id = send(std::move(*options));
    if (!id) return error(id.error());
    return json(*id);
  }
  if (cmd == "batch") {
    const json* list = args.find("notifications");
    if (!list || !list->is_array()) return error(args.invalid("notifications", "expected a list of notifications"));
    // Read all first: one bad entry sends none.
    std::vector<NotificationOptions> all;
    for (const auto& item : *list) {
      auto options = read(item, "notifications", call);
      if (!options) return error(options.error());
      all.push_back(std::move(*options));
    }
    json ids = json::array();
    // Reading is all or nothing, but sending is not: if one fails, the error is returned and those
    // sent before it remain.
    for (auto& options : all) {
      auto id = send(std::move(options));
      if (!id) return error(id.error());
      ids.push_back(*id);
    }
    return ids;
  }
  if (cmd == "cancel" || cmd == "remove_active") {
    auto ids = read_ids(args, cmd == "cancel");
    if (!ids) return error(ids.error());
    // No list at all means everything shown, whereas an empty list closes nothing. Only
    // remove_active gets here without one, since cancel requires it.
    if (!args.find("ids")) {
      std::lock_guard lock(state_->mutex);
      for (const auto& [id, s] : state_->shown) ids->push_back(id);
    }
    close_ids(*ids, cmd == "cancel");
    return json(nullptr);
  }
  if (cmd == "get_active" || cmd == "get_pending") {
    json out = json::array();
    std::lock_guard lock(state_->mutex);
    if (cmd == "get_active") {
      for (const auto& [id, s] : state_->shown) out.push_back(s.record);
    } else {
      for (const auto& [id, p] : state_->pending) out.push_back(p.record);
    }
    return out;
  }
  if (cmd == "create_channel") {
    auto id = args.string("id");
    if (!id) return error(id.error());
    auto name = args.string("name");
    if (!name) return error(name.error());
    if (const json* importance = args.find("importance");
        importance && (!importance->is_number_integer() || *importance < 0 || *importance > 5)) {
      return error(args.invalid("importance", "expected an integer from 0 to 5"));
    }
    std::lock_guard lock(state_->mutex);
    // Stores all arguments, so extra keys come back in the channel listing. An existing channel
    // with this id is replaced whole, not merged.
    state_->channels[*id] = call.args;
    return json(nullptr);
  }
  if (cmd == "delete_channel") {
    auto id = args.string("id");
    if (!id) return error(id.error());
    std::lock_guard lock(state_->mutex);
    // Deleting an unknown id also succeeds.
    state_->channels.erase(*id);
    return json(nullptr);
  }
  if (cmd == "list_channels") {
    json out = json::array();
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, channel] : state_->channels) out.push_back(channel);
    return out;
  }
  if (cmd == "register_action_types") {
    const json* types = args.find("types");
    if (!types || !types->is_array()) return error(args.invalid("types", "expected a list of {id, actions}"));
    // Collected separately so that a bad entry registers nothing. If an id occurs twice in one
    // call, the later entry wins.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> read_types;
    for (const auto& type : *types) {
      if (!type.is_object() || !type.contains("id") || !type["id"].is_string() || !type.contains("actions")) {
        return error(args.invalid("types", "expected a list of {id, actions}"));
      }
      auto actions = read_actions(type["actions"]);
      if (!actions) return error(args.invalid("types", "actions: " + actions.error()));
      read_types[type["id"].get<std::string>()] = std::move(*actions);
    }
    std::lock_guard lock(state_->mutex);
    // Replaces types with the same id and leaves other registered types alone.
    for (auto& [id, actions] : read_types) state_->action_types[id] = std::move(actions);
    return json(nullptr);
  }
  if (cmd == "register_listener") {
    std::lock_guard lock(state_->mutex);
    // A set of window labels, so registering twice does not deliver events twice.
    state_->listeners.insert(call.caller);
    return json(nullptr);
  }
  return error("unknown command plugin:notification|" + cmd);
}

}  // namespace velnor::services
