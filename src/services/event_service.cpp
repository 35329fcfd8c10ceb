/*
 * Routes named events from the host or a page to one-time host listeners and to the windows that
 * subscribed to the name. Pages subscribe through listen and unlisten, which keep listener ids per
 * window and event. Both emit paths meet in deliver, which fires the host listeners first and then
 * evaluates one script in each matching window. The two listener tables have separate mutexes and
 * separate id counters, and neither mutex is held while listeners or page scripts are run.
 */
#include "services/event_service.h"

namespace velnor::services {
namespace {

std::string invalid(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

// The event name of a page call: a non-empty string.
Result<std::string> event_name(const app::ShellCall& call) {
  if (!call.args.is_object() || !call.args.contains("event") || !call.args["event"].is_string() ||
      call.args["event"].get<std::string>().empty()) {
    return fail(invalid(call.command, "event", "expected a non-empty string"));
  }
  return call.args["event"].get<std::string>();
}

}  // namespace

// Ids start at 1 and are not reused, so an id kept after its listener has fired can never remove a
// newer one.
uint64_t OnceListeners::add(const std::string& event, app::EventSink::HostListener listener) {
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  listeners_.emplace(id, std::make_pair(event, std::move(listener)));
  return id;
}

// An unknown id, or one whose listener has already fired, is ignored.
void OnceListeners::remove(uint64_t id) {
  app::EventSink::HostListener gone;  // dropped after the lock: its captures may call back in
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  if (it == listeners_.end()) return;
  gone = std::move(it->second.second);
  listeners_.erase(it);
}

// Matching listeners leave the table before any is called, which is what makes them fire only
// once. They run in order of registration, on the thread that emitted the event.
void OnceListeners::fire(const std::string& event, const velnor::json& payload) {
  std::vector<app::EventSink::HostListener> due;
  {
    std::lock_guard lock(mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->second.first == event) {
        due.push_back(std::move(it->second.second));
        it = listeners_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // With the lock released, a listener may add or remove listeners itself. One it adds for the
  // same event waits for the next emit, since `due` is already fixed.
  for (auto& listener : due) listener(payload);
}

size_t OnceListeners::size() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void EventService::handle(app::ShellCall call) {
  // The unknown-command error is the starting value, and a recognised command overwrites it, so
  // the single reply below covers each case.
  commands::CommandResult result = commands::error("command " + call.command + " is not a command of the event service");
  if (call.command == "listen") {
    result = listen(call);
  } else if (call.command == "unlisten") {
    result = unlisten(call);
  } else if (call.command == "emit") {
    result = emit_from_page(call, false);
  } else if (call.command == "emit_to") {
    result = emit_from_page(call, true);
  }
  call.reply(std::move(result));
}

// The subscription belongs to the calling window, and the returned id is what unlisten expects as
// eventId. Listening twice to one event gives two ids but still one delivery per emit.
commands::CommandResult EventService::listen(const app::ShellCall& call) {
  auto event = event_name(call);
  if (!event) return commands::error(event.error());
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  listeners_[call.caller][*event].insert(id);
  return json(id);
}

// Searches only the caller's own listeners, so a page cannot remove another window's. An unknown
// event or id still answers null, which makes repeated calls harmless.
commands::CommandResult EventService::unlisten(const app::ShellCall& call) {
  auto event = event_name(call);
  if (!event) return commands::error(event.error());
  const json& id = call.args.contains("eventId") ? call.args["eventId"] : json();
  // A negative number, a fraction, a string or a missing id is refused here, before the conversion
  // to uint64_t.
  if (!id.is_number_unsigned()) return commands::error(invalid(call.command, "eventId", "expected a listener id"));
  std::lock_guard lock(mutex_);
  auto window = listeners_.find(call.caller);
  if (window == listeners_.end()) return json(nullptr);
  auto ids = window->second.find(*event);
  if (ids == window->second.end()) return json(nullptr);
  ids->second.erase(id.get<uint64_t>());
  // An event name stays in the map only while it has at least one id. deliver and
  // listening_windows test just for the name, so an empty set left behind would count as a
  // listener.
  if (ids->second.empty()) window->second.erase(ids);
  return json(nullptr);
}

commands::CommandResult EventService::emit_from_page(const app::ShellCall& call, bool to_target) {
  auto event = event_name(call);
  if (!event) return commands::error(event.error());
  std::optional<std::string> target;
  if (to_target) {
    if (!call.args.contains("target") || !call.args["target"].is_string()) {
      return commands::error(invalid(call.command, "target", "expected a window label"));
    }
    target = call.args["target"].get<std::string>();
  }
  // event_name has already established that the arguments are an object, which value() requires. A
  // missing payload is delivered as null.
  deliver(target, *event, call.args.value("payload", json(nullptr)));
  return json(nullptr);
}

Outcome<> EventService::emit(const std::optional<std::string>& target, const std::string& event,
                             const velnor::json& payload) {
  deliver(target, event, payload);
  return ok_status();
}

// A target narrows only the windows: host listeners for the event fire whatever the target is. A
// target that does not listen to the event gets nothing, and that is not an error.
void EventService::deliver(const std::optional<std::string>& target, const std::string& event,
                           const velnor::json& payload) {
  host_listeners_.fire(event, payload);
  std::vector<std::string> labels;
  {
    // Only the labels are copied under the lock. Evaluating happens afterwards, so a call back
    // into this service from there cannot deadlock on the mutex.
    std::lock_guard lock(mutex_);
    for (const auto& [label, events] : listeners_) {
      if (target && *target != label) continue;
      if (events.count(event)) labels.push_back(label);
    }
  }
  if (labels.empty()) return;
  std::string script = delivery_script(event, payload);
  for (const auto& label : labels) pages_.evaluate(label, script);
}

// Must run when a window's document is replaced, or the new page would be sent events that only
// the old one had asked for.
void EventService::forget_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  listeners_.erase(label);
}

std::vector<std::string> EventService::listening_windows(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, events] : listeners_) {
    if (events.count(event)) labels.push_back(label);
  }
  return labels;
}

// For event "tick" with payload 5 the script passes {"event":"tick","payload":5} to the page's
// deliver function, and does nothing in a page without that API. Invalid UTF-8 in a string is
// replaced; with the default handler dump would throw instead.
std::string EventService::delivery_script(const std::string& event, const velnor::json& payload) {
  json message = {{"event", event}, {"payload", payload}};
  // ASCII-only JSON is a valid script literal whatever the payload holds.
  return "(function(m){var h=window.__VELNOR_EVENTS__;if(h&&h.deliver)h.deliver(m);})(" +
         message.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
}

}  // namespace velnor::services
