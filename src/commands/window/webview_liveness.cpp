/*
 * Gathers signs of life from web pages and native windows into one report and into log lines.
 * Heartbeat payloads are checked, converted, shortened and kept as the latest record per label in
 * a process-wide store; check_heartbeat_payload has to accept a payload before
 * heartbeat_payload_from_json reads it. The report probes the windows named in kLivenessLabels,
 * partly through the UI thread under a timeout, and adds the stored heartbeats with their ages.
 * Window events take a separate path, where resize and move lines are throttled.
 */
#include "commands/window/webview_liveness.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "commands/command_dispatcher.h"
#include "logging/logging.h"

namespace velnor::window {
namespace {

enum class FieldKind { Text, OptionalText, Unsigned, Signed };

// One row of the payload's description. The checker walks the rows and the converter addresses
// them by fixed index, so moving a row means changing heartbeat_payload_from_json too.
struct PayloadField {
  const char* key;
  FieldKind kind;
};

// The payload's members in record order (also the order of its sequence form).
constexpr PayloadField kPayloadFields[] = {
    {"label", FieldKind::Text},       {"path", FieldKind::Text},
    {"kind", FieldKind::Text},        {"uptimeS", FieldKind::Unsigned},
    {"tickDelayMs", FieldKind::Signed}, {"inFlightRpcCount", FieldKind::Unsigned},
    {"inFlightRpcSummary", FieldKind::OptionalText},
};
constexpr size_t kPayloadFieldCount = std::size(kPayloadFields);

// Returns nullopt for an acceptable value and the error text otherwise.
std::optional<std::string> check_field(const PayloadField& field, const json& v) {
  using commands::ArgKind;
  switch (field.kind) {
    case FieldKind::Text:
      return commands::check_argument_value({field.key, ArgKind::String}, v);
    case FieldKind::OptionalText:
      if (v.is_null()) return std::nullopt;
      return commands::check_argument_value({field.key, ArgKind::String}, v);
    case FieldKind::Unsigned:
      return commands::check_argument_value({field.key, ArgKind::Uint64}, v);
    case FieldKind::Signed:
      return commands::check_integer_value(v, "i64", std::numeric_limits<int64_t>::min(),
                                           static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  }
  return std::nullopt;
}

// The payload's value of a field, in either form; nullptr when absent.
const json* payload_value(const json& payload, size_t index) {
  // The index is a position in the array form, but selects a key name in the object form.
  if (payload.is_array()) return index < payload.size() ? &payload[index] : nullptr;
  auto it = payload.find(kPayloadFields[index].key);
  return it == payload.end() ? nullptr : &*it;
}

std::string hex_handle(uint64_t handle) {
  char text[32];
  // Lower-case digits without padding, so 255 becomes 0xff; the 16 digits of a full 64-bit value
  // fit the buffer.
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(handle));
  return text;
}

// Sorted-key JSON: nlohmann::json keeps object keys in ascending byte order.
using sorted_json = nlohmann::json;

sorted_json optional_json(const std::optional<bool>& v) { return v ? sorted_json(*v) : sorted_json(nullptr); }

sorted_json rect_json(const std::optional<platform::NativeWindowRect>& r) {
  // A missing rectangle becomes null. Width and height are derived from the edges: left 100 and
  // right 500 give width 400.
  if (!r) return nullptr;
  return {{"left", r->left},           {"top", r->top},
          {"right", r->right},         {"bottom", r->bottom},
          {"width", r->right - r->left}, {"height", r->bottom - r->top}};
}

sorted_json platform_json(const std::optional<platform::NativeWindowProbe>& p) {
  if (!p) return nullptr;
  return {{"isWindow", p->is_window},
          {"isVisible", p->is_visible},
          {"isIconic", p->is_iconic},
          {"isZoomed", p->is_zoomed},
          {"isHungAppWindow", p->is_hung_app_window},
          {"wmNullResponsive", p->wm_null_responsive},
          {"wmNullElapsedMs", p->wm_null_elapsed_ms},
          {"threadId", p->thread_id},
          {"processId", p->process_id},
          {"rect", rect_json(p->rect)}};
}

sorted_json probe_json(const WindowLivenessProbe& p) {
  // nlohmann::json reads this list as an object because each entry is a pair starting with a
  // string. Absent values are written as null, so the set of keys stays the same for every probe.
  sorted_json out = {
      {"label", p.label},
      {"present", p.present},
      {"hwnd", p.hwnd ? sorted_json(*p.hwnd) : sorted_json(nullptr)},
      {"visible", optional_json(p.visible)},
      {"focused", optional_json(p.focused)},
      {"minimized", optional_json(p.minimized)},
      {"maximized", optional_json(p.maximized)},
      {"outerPosition", p.outer_position ? sorted_json{{"x", p.outer_position->x}, {"y", p.outer_position->y}}
                                         : sorted_json(nullptr)},
      {"outerSize", p.outer_size ? sorted_json{{"width", p.outer_size->width}, {"height", p.outer_size->height}}
                                 : sorted_json(nullptr)},
      {"platform", platform_json(p.platform)},
      {"error", p.error ? sorted_json(*p.error) : sorted_json(nullptr)},
  };
  return out;
}

sorted_json heartbeat_entry_json(const WebviewHeartbeatEntry& e) {
  // Parsing the dumped text rebuilds the record in the sorted type, so ageMs also lands at its
  // sorted place.
  sorted_json out = sorted_json::parse(to_json(e.record).dump());
  out["ageMs"] = e.age_ms;
  return out;
}

// What the framework says of a present window, read in one UI-thread job.
struct FrameworkView {
  std::optional<platform::WindowState> state;
  // Starts as a failure, so a view that was not filled in cannot pass for one with a handle.
  Result<uint64_t> handle = fail(std::string());
};

}  // namespace

// ---- heartbeats -------------------------------------------------------------

std::optional<std::string> check_heartbeat_payload(const json& value) {
  // The array form needs all seven places, with null for no summary; the object form may leave
  // that key out.
  if (value.is_array() && value.size() != kPayloadFieldCount) {
    return "invalid length " + std::to_string(value.size()) + ", expected struct " +
           std::string(kHeartbeatPayloadRecord) + " with 7 elements";
  }
  for (size_t i = 0; i < kPayloadFieldCount; ++i) {
    const json* v = payload_value(value, i);
    if (!v) {
      if (kPayloadFields[i].kind == FieldKind::OptionalText) continue;
      return std::string("missing field `") + kPayloadFields[i].key + "`";
    }
    if (auto detail = check_field(kPayloadFields[i], *v)) return detail;
  }
  return std::nullopt;
}

// Pointers are dereferenced unchecked for the first six fields, so a payload that has not passed
// check_heartbeat_payload could end in a null dereference or a type exception.
WebviewHeartbeatPayload heartbeat_payload_from_json(const json& value) {
  WebviewHeartbeatPayload p;
  p.label = payload_value(value, 0)->get<std::string>();
  p.path = payload_value(value, 1)->get<std::string>();
  p.kind = payload_value(value, 2)->get<std::string>();
  p.uptime_s = payload_value(value, 3)->get<uint64_t>();
  p.tick_delay_ms = payload_value(value, 4)->get<int64_t>();
  p.in_flight_rpc_count = payload_value(value, 5)->get<uint64_t>();
  const json* summary = payload_value(value, 6);
  // An absent summary and a null one both leave the field empty.
  if (summary && summary->is_string()) p.in_flight_rpc_summary = summary->get<std::string>();
  return p;
}

json to_json(const WebviewHeartbeatRecord& r) {
  json out = json::object();
  out["label"] = r.label;
  out["path"] = r.path;
  out["kind"] = r.kind;
  out["lastSeenAtMs"] = r.last_seen_at_ms;
  out["uptimeS"] = r.uptime_s;
  out["tickDelayMs"] = r.tick_delay_ms;
  out["inFlightRpcCount"] = r.in_flight_rpc_count;
  out["inFlightRpcSummary"] = r.in_flight_rpc_summary ? json(*r.in_flight_rpc_summary) : json(nullptr);
  return out;
}

// Counts UTF-8 characters rather than bytes, so the cut falls before a lead byte and does not
// split a character. With a limit of 3, "abc" is returned unchanged and "abcd" becomes "abc...";
// the dots come on top of the limit.
std::string cut_text(const std::string& text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    if (chars == max_chars) return text.substr(0, i) + "...";
    ++chars;
  }
  return text;
}

void WebviewHeartbeatStore::insert(WebviewHeartbeatRecord record) {
  std::unique_lock lock(mutex_);
  // The key is copied out first because the record itself is moved into the map.
  std::string label = record.label;
  records_.insert_or_assign(std::move(label), std::move(record));
}

// Hands out copies, so callers can work on them after the shared lock is released.
std::vector<WebviewHeartbeatRecord> WebviewHeartbeatStore::records() const {
  std::shared_lock lock(mutex_);
  std::vector<WebviewHeartbeatRecord> out;
  out.reserve(records_.size());
  for (const auto& [label, record] : records_) out.push_back(record);
  return out;
}

void WebviewHeartbeatStore::clear() {
  std::unique_lock lock(mutex_);
  records_.clear();
}

WebviewHeartbeatStore& webview_heartbeats() {
  // Built on first use and shared by the whole process; the language makes this initialisation
  // safe across threads.
  static WebviewHeartbeatStore store;
  return store;
}

Result<WebviewHeartbeatRecord> report_webview_heartbeat(WebviewHeartbeatStore& store, const platform::Clock& clock,
                                                        const WebviewHeartbeatPayload& payload) {
  // An unsupported label is refused before anything is stored, so pages cannot grow the store with
  // labels of their own through this call.
  if (std::find(kLivenessLabels.begin(), kLivenessLabels.end(), payload.label) == kLivenessLabels.end()) {
    return fail("unsupported heartbeat label: " + payload.label);
  }
  WebviewHeartbeatRecord record;
  record.label = payload.label;
  record.path = cut_text(payload.path, 256);
  record.kind = cut_text(payload.kind, 64);
  // The time of arrival by the native clock; ages are later computed against the same kind of
  // time.
  record.last_seen_at_ms = wall_clock_ms(clock);
  record.uptime_s = payload.uptime_s;
  record.tick_delay_ms = payload.tick_delay_ms;
  record.in_flight_rpc_count = payload.in_flight_rpc_count;
  if (payload.in_flight_rpc_summary) record.in_flight_rpc_summary = cut_text(*payload.in_flight_rpc_summary, 1024);
  // Inserts a copy, since the record is also the answer.
  store.insert(record);
  return record;
}

// ---- probes and the report ----------------------------------------------------

json to_json(const NativeLivenessReport& report) {
  sorted_json windows = sorted_json::array();
  for (const auto& probe : report.windows) windows.push_back(probe_json(probe));
  sorted_json heartbeats = sorted_json::array();
  for (const auto& entry : report.heartbeats) heartbeats.push_back(heartbeat_entry_json(entry));
  sorted_json out = {{"nowMs", report.now_ms}, {"windows", std::move(windows)}, {"heartbeats", std::move(heartbeats)}};
  // Going through text carries the sorted key order over to the json type the callers use. dump
  // throws on a string that is not valid UTF-8, which run_native_command turns into an error
  // result.
  return json::parse(out.dump());
}

namespace {

// Probes one label; `ui_open` turns false once a UI-thread job has timed out,
// and from then on the UI thread is asked nothing.
WindowLivenessProbe probe_label(app::AppHandle& app, const std::map<std::string, uint64_t>& directory,
                                const std::string& label, bool& ui_open) {
  WindowLivenessProbe probe;
  probe.label = label;
  auto known = directory.find(label);
  // A label missing from the window table is answered with present false and the other fields
  // empty, without asking the UI thread.
  if (known == directory.end()) return probe;
  probe.present = true;
  auto& windows = *app.platform().windows;

  std::optional<FrameworkView> view;
  if (ui_open) {
    view = app.ui().run_sync(
        [&windows, label] { return FrameworkView{windows.state(label), windows.native_handle(label)}; },
        kFrameworkQueryTimeout);
    // Closing the UI path here means a stuck UI thread costs the report one timeout instead of one
    // per label.
    if (!view) ui_open = false;
  }
  if (view && view->state) {
    const auto& frame = view->state->frame;
    probe.outer_position = OuterPosition{frame.x, frame.y};
    // A negative size is raised to 0 before the cast, as -1 would otherwise become 4294967295.
    probe.outer_size = OuterSize{static_cast<uint32_t>(std::max(0, frame.width)),
                                 static_cast<uint32_t>(std::max(0, frame.height))};
  }

  // Without the UI thread the handle comes from the window table, which any thread may read.
  Result<uint64_t> handle = view ? view->handle : Result<uint64_t>(known->second);
  // A zero handle is turned into an error, so it is neither printed as 0x0 nor passed to the
  // native probe.
  if (handle && *handle == 0) handle = fail("window " + label + " has no native window yet");
  if (!handle) {
    probe.error = handle.error();
  } else {
    probe.hwnd = hex_handle(*handle);
    // Where the platform supplies no probes, this part stays empty and is reported as null.
    if (auto* probes = app.platform().probes) probe.platform = probes->probe(*handle);
  }

  // Without an answer from the framework these stay unset, so null in the report means unknown and
  // not false.
  if (view && view->state) {
    probe.visible = view->state->visible;
    probe.focused = view->state->focused;
    probe.minimized = view->state->minimized;
    probe.maximized = view->state->maximized;
  }
  return probe;
}

}  // namespace

std::vector<WindowLivenessProbe> probe_windows_native(app::AppHandle& app, const std::vector<std::string>& labels) {
  // The table is read once, so all labels of one call are judged by the same list of windows.
  auto directory = app.platform().windows->native_handles();
  bool ui_open = true;
  std::vector<WindowLivenessProbe> out;
  out.reserve(labels.size());
  for (const auto& label : labels) out.push_back(probe_label(app, directory, label, ui_open));
  return out;
}

WindowLivenessProbe probe_native_window(app::AppHandle& app, const std::string& label) {
  // One label gives exactly one probe, even when the window does not exist, so front has an
  // element to return.
  return probe_windows_native(app, {label}).front();
}

std::vector<WebviewHeartbeatEntry> collect_heartbeat_ages(const WebviewHeartbeatStore& store, uint64_t now_ms) {
  std::vector<WebviewHeartbeatEntry> out;
  for (auto& record : store.records()) {
    // The wall clock may step back, and the unsigned subtraction would then wrap to a huge age:
    // now 1000 with last seen 1200 gives 0 instead.
    uint64_t age = now_ms > record.last_seen_at_ms ? now_ms - record.last_seen_at_ms : 0;
    out.push_back({std::move(record), age});
  }
  return out;
}

NativeLivenessReport build_native_liveness_report(app::AppHandle& app) {
  NativeLivenessReport report;
  // Read once, so nowMs in the report and the heartbeat ages refer to the same moment.
  report.now_ms = wall_clock_ms(*app.platform().clock);
  report.windows = probe_windows_native(app, std::vector<std::string>(kLivenessLabels.begin(), kLivenessLabels.end()));
  report.heartbeats = collect_heartbeat_ages(webview_heartbeats(), report.now_ms);
  // Gives the report an order by label that does not depend on how the store's map iterates.
  std::sort(report.heartbeats.begin(), report.heartbeats.end(),
            [](const auto& a, const auto& b) { return a.record.label < b.record.label; });
  return report;
}

std::optional<Result<json>> run_native_command(app::AppHandle& app, std::string_view id) {
  // An empty optional says the id is not handled here; a filled one holds either the report or its
  // error.
  if (id != kNativeLivenessCommand) return std::nullopt;
  try {
    return Result<json>(to_json(build_native_liveness_report(app)));
  } catch (const std::exception& e) {
    return Result<json>(fail(std::string("serialize native liveness report: ") + e.what()));
  }
}

// ---- the window-event log ----------------------------------------------------

bool LogThrottle::allow(uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  uint64_t since = now_ms > last_ms_ ? now_ms - last_ms_ : 0;  // a clock that steps back never allows early
  // With the last line at 1000, 1249 is refused and 1250 passes. A refusal leaves last_ms_ alone,
  // so a steady stream of events still gets a line through once 250 ms have gone by.
  if (since < 250) return false;
  last_ms_ = now_ms;
  return true;
}

std::string shortest_decimal(double value) {
  char text[32];
  // Without a precision argument to_chars writes the shortest text that reads back as the same
  // value: 1.5 gives "1.5" and 1.0 gives "1".
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::to_string(value);
}

// Formats the log line for an event, or returns nullopt when nothing is to be logged.
std::optional<std::string> on_window_event_liveness(WindowEventLogState& state, const platform::WindowEvent& e,
                                                    uint64_t now_ms) {
  using K = platform::WindowEventKind;
  std::string tag = "[native-window:" + state.label + "] ";
  switch (e.kind) {
    case K::Resized: {
      // The count rises before the throttle is asked, so suppressed events still show in it: with
      // events at 1000, 1100 and 1300, where the first is allowed, the lines say count=1 and
      // count=3.
      uint64_t count = state.resize_count.fetch_add(1) + 1;
      if (!state.resize_throttle.allow(now_ms)) return std::nullopt;
      return tag + "resized count=" + std::to_string(count) + " physical=" + std::to_string(e.width) + "x" +
             std::to_string(e.height);
    }
    case K::Moved: {
      uint64_t count = state.move_count.fetch_add(1) + 1;
      if (!state.move_throttle.allow(now_ms)) return std::nullopt;
      return tag + "moved count=" + std::to_string(count) + " physical=(" + std::to_string(e.position.x) + ", " +
             std::to_string(e.position.y) + ")";
    }
    // Focus, scale and theme changes are logged each time, without a throttle.
    case K::Focused:
    case K::Blurred:
      return tag + "focused=" + (e.kind == K::Focused ? "true" : "false");
    case K::ScaleChanged:
      return tag + "scale_factor_changed=" + shortest_decimal(e.scale);
    case K::ThemeChanged:
      // A theme other than "dark" is printed as Light.
      return tag + "theme_changed=" + (e.theme == "dark" ? "Dark" : "Light");
    case K::CloseRequested:
    case K::Destroyed:
    case K::FileDragEnter:
    case K::FileDragOver:
    case K::FileDragLeave:
    case K::FileDrop:
      return std::nullopt;
  }
  return std::nullopt;
}

void attach_window_event_log(app::AppHandle& app, const std::string& label) {
  // The listener shares ownership of the state, so the counters outlive this call. A second call
  // for the same label adds another listener with counters of its own.
  auto state = std::make_shared<WindowEventLogState>();
  state->label = label;
  // The listener keeps this plain pointer, so the clock has to outlive it.
  platform::Clock* clock = app.platform().clock;
  app.platform().windows->add_event_listener([state, clock](const platform::WindowEvent& e) {
    // The listener is not registered per window, so events of other windows are dropped here
    // before they touch the counters.
    if (e.label != state->label) return;
    if (auto line = on_window_event_liveness(*state, e, wall_clock_ms(*clock))) log::debug(kLivenessLogTarget, *line);
  });
}

}  // namespace velnor::window
