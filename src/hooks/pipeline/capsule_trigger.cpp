/*
 * Turns a capsule trigger payload into JSON and emits it through the application handle. The debug
 * command takes the same route: its arguments are read leniently from JSON, gaps are filled with
 * defaults, the monitor under the cursor is looked up, and the result goes through the same writer
 * and emitter. Failures of the lookup or the emit come back as text in its report.
 */
#include "hooks/pipeline/capsule_trigger.h"

#include <cmath>

#include "app/app_handle.h"
#include "hooks/hook_threads.h"
#include "hooks/pipeline/window_helpers.h"
#include "selection_capture/selection_snapshot.h"

namespace velnor::hooks {
namespace {

constexpr const char* kDebugText = "debug test 测试";

// A missing point becomes null, so its key is still written. A plain CursorPosition converts to an
// engaged optional and is written as an object.
json point(const std::optional<CursorPosition>& p) { return p ? json{{"x", p->x}, {"y", p->y}} : json(nullptr); }

template <class T>
json optional_value(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Treats 0 like an absent value, so a receiver has a single "unknown" case, null, to handle.
template <class T>
json nonzero(const std::optional<T>& v) {
  return v && *v != 0 ? json(*v) : json(nullptr);
}

}  // namespace

json write_capsule_trigger_payload(const CapsuleTriggerPayload& p) {
  json out = json::object();
  out["text"] = optional_value(p.text);
  out["cursor"] = point(p.cursor);
  out["session_id"] = optional_value(p.session_id);
  out["anchor_cursor"] = point(p.anchor_cursor);
  out["release_cursor"] = point(p.release_cursor);
  out["uia_event_cursor"] = point(p.uia_event_cursor);
  out["mouse_seq"] = optional_value(p.mouse_seq);
  out["monitor"] = write_work_area(p.monitor);
  // JSON has no NaN or infinity, so a scale that is not finite is written as null.
  out["dpi_scale"] = std::isfinite(p.monitor.scale) ? json(p.monitor.scale) : json(nullptr);
  out["trigger"] = p.trigger;
  out["source_process"] = p.source_process;
  out["source_hwnd"] = nonzero(p.source_hwnd);
  out["source_pid"] = nonzero(p.source_pid);
  out["source_is_light_window"] = p.source_is_light_window;
  out["window_title"] = p.window_title;
  out["emitted_at_ms"] = p.emitted_at_ms;
  out["capture_path"] = p.capture_path;
  out["host_total_ms"] = p.host_total_ms;
  return out;
}

Outcome<> emit_capsule_trigger(const json& payload) {
  auto* app = hook_app_handle();
  // The handle may not be set yet; this becomes an error the caller can report instead of a null
  // dereference.
  if (!app) return fail(std::string("app_handle is None, cannot emit"));
  return app->emit(kCapsuleTriggerEvent, payload);
}

// A key that is missing or holds another type leaves its field unset instead of failing, so the
// command can run with any subset of arguments.
DebugCapsuleTriggerArgs read_debug_capsule_trigger_args(const json& value) {
  DebugCapsuleTriggerArgs args;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  };
  args.text = text("text");
  args.trigger = text("trigger");
  args.source_process = text("source_process");
  args.window_title = text("window_title");
  if (auto it = value.find("source_hwnd"); it != value.end() && it->is_number_integer()) args.source_hwnd = it->get<int64_t>();
  if (auto it = value.find("source_pid"); it != value.end() && it->is_number_integer()) args.source_pid = it->get<uint32_t>();
  return args;
}

std::string debug_capsule_trigger(platform::Platform& platform, const DebugCapsuleTriggerArgs& args) {
  CursorPosition cursor;
  if (platform.screen) {
    // When the position cannot be read, the cursor keeps its default value and the command goes
    // on.
    if (auto p = platform.screen->cursor_position()) cursor = {p->x, p->y};
  }
  auto monitor = monitor_at_point(platform, cursor.x, cursor.y);
  // The payload needs a monitor, so nothing is emitted when none is found for the point.
  if (!monitor) return "ERROR: failed to get monitor info";
  CapsuleTriggerPayload payload;
  // Empty text is replaced by the sample as well as absent text. The other strings use value_or,
  // so an empty trigger or window title that was passed in is kept.
  payload.text = args.text && !args.text->empty() ? *args.text : std::string(kDebugText);
  payload.cursor = cursor;
  payload.monitor = *monitor;
  payload.trigger = args.trigger.value_or("keyboard");
  payload.source_process = args.source_process.value_or("debug");
  payload.source_hwnd = args.source_hwnd;
  payload.source_pid = args.source_pid;
  payload.window_title = args.window_title.value_or("Debug Window");
  // Without a clock the time is 0. Fields not set here keep their defaults: session_id and
  // mouse_seq, for instance, go out as null.
  payload.emitted_at_ms = platform.clock ? selection_capture::epoch_ms_now(*platform.clock) : 0;
  payload.capture_path = "debug(0ms)";
  auto sent = emit_capsule_trigger(write_capsule_trigger_payload(payload));
  if (!sent) return "ERROR: " + sent.error();
  return "OK: emitted capsule-trigger at (" + std::to_string(cursor.x) + ", " + std::to_string(cursor.y) +
         ") monitor=(" + std::to_string(monitor->left) + "," + std::to_string(monitor->top) + " " +
         std::to_string(monitor->width) + "x" + std::to_string(monitor->height) + ")";
}

}  // namespace velnor::hooks
