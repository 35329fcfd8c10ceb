// Whether each window is alive: the heartbeats that pages report, probes of
// every known window (what the framework says of it and what the window
// system says of its native window), the report that puts both side by side,
// and the debug log of the main window's native events.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "commands/window/window_lifecycle.h"
#include "platform/platform.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::window {

inline constexpr std::string_view kLivenessLogTarget = "velnor_lib::commands::webview_liveness";

// The labels known for liveness: the accepted heartbeat labels and the probed windows, in this order.
inline constexpr std::array<std::string_view, 13> kLivenessLabels = {
    "main",         "translation",  "capsule",      "ocr",          "toast",        "screenshot-0", "screenshot-1",
    "screenshot-2", "screenshot-3", "screenshot-4", "screenshot-5", "screenshot-6", "screenshot-7"};

// How long one framework query of a probe waits for the UI thread.
inline constexpr std::chrono::milliseconds kFrameworkQueryTimeout{250};

// ---- heartbeats -------------------------------------------------------------

// WebviewHeartbeatPayload, as the page sends it.
struct WebviewHeartbeatPayload {
  std::string label;
  std::string path;
  std::string kind;
  uint64_t uptime_s = 0;
  int64_t tick_delay_ms = 0;
  uint64_t in_flight_rpc_count = 0;
  std::optional<std::string> in_flight_rpc_summary;
};

// The record name the command table gives the payload.
inline constexpr std::string_view kHeartbeatPayloadRecord = "WebviewHeartbeatPayload";
// Checks a payload (an object, or an array of the seven values in order):
// the mismatch detail, or nullopt when it fits.
std::optional<std::string> check_heartbeat_payload(const json& value);
// Reads a payload that check_heartbeat_payload accepted.
WebviewHeartbeatPayload heartbeat_payload_from_json(const json& value);

// WebviewHeartbeatRecord: one stored heartbeat.
struct WebviewHeartbeatRecord {
  std::string label;
  std::string path;
  std::string kind;
  uint64_t last_seen_at_ms = 0;
  uint64_t uptime_s = 0;
  int64_t tick_delay_ms = 0;
  uint64_t in_flight_rpc_count = 0;
  std::optional<std::string> in_flight_rpc_summary;
};
json to_json(const WebviewHeartbeatRecord& record);

// The first `max_chars` code points of a UTF-8 text and "...", or the text
// itself when it has no more than that.
std::string cut_text(const std::string& text, size_t max_chars);

// WEBVIEW_HEARTBEATS: the latest heartbeat of each label, for the whole process.
class WebviewHeartbeatStore {
 public:
  void insert(WebviewHeartbeatRecord record);
  std::vector<WebviewHeartbeatRecord> records() const;
  // Forgets every record (tests only; the program never prunes).
  void clear();

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, WebviewHeartbeatRecord> records_;
};
WebviewHeartbeatStore& webview_heartbeats();

// Takes a heartbeat in: "unsupported heartbeat label: {label}" for a label
// outside kLivenessLabels (nothing stored), else the stored record.
Result<WebviewHeartbeatRecord> report_webview_heartbeat(WebviewHeartbeatStore& store, const platform::Clock& clock,
                                                        const WebviewHeartbeatPayload& payload);

// ---- probes and the report ----------------------------------------------------

struct OuterPosition {
  int32_t x = 0;
  int32_t y = 0;
};
struct OuterSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// WindowLivenessProbe: one label's entry.
struct WindowLivenessProbe {
  std::string label;
  bool present = false;
  std::optional<std::string> hwnd;
  std::optional<bool> visible;
  std::optional<bool> focused;
  std::optional<bool> minimized;
  std::optional<bool> maximized;
  std::optional<OuterPosition> outer_position;
  std::optional<OuterSize> outer_size;
  std::optional<platform::NativeWindowProbe> platform;
  std::optional<std::string> error;
};

// WebviewHeartbeatEntry: a stored heartbeat and its age at the report's start.
struct WebviewHeartbeatEntry {
  WebviewHeartbeatRecord record;
  uint64_t age_ms = 0;
};

struct NativeLivenessReport {
  uint64_t now_ms = 0;
  std::vector<WindowLivenessProbe> windows;
  std::vector<WebviewHeartbeatEntry> heartbeats;
};

// Each object's keys in ascending byte order, as the report is sent.
json to_json(const NativeLivenessReport& report);

// Probes labels in order on the calling thread (never the UI thread: it waits
// for it). Each present label costs one UI-thread job of at most
// kFrameworkQueryTimeout; once one has timed out, the rest of the call asks
// the UI thread nothing more and leaves the framework's keys null.
std::vector<WindowLivenessProbe> probe_windows_native(app::AppHandle& app, const std::vector<std::string>& labels);
WindowLivenessProbe probe_native_window(app::AppHandle& app, const std::string& label);

// The stored heartbeats with their ages at `now_ms`, unsorted.
std::vector<WebviewHeartbeatEntry> collect_heartbeat_ages(const WebviewHeartbeatStore& store, uint64_t now_ms);

NativeLivenessReport build_native_liveness_report(app::AppHandle& app);

// The id under which the loopback command API serves the report.
inline constexpr std::string_view kNativeLivenessCommand = "debug.nativeWindowLiveness";
// A command of the native catalogue: the report for kNativeLivenessCommand;
// nullopt for an id that the native host does not serve itself.
std::optional<Result<json>> run_native_command(app::AppHandle& app, std::string_view id);

// ---- the window-event log ----------------------------------------------------

// Allows a line when at least 250 ms have passed since the last allowed one.
class LogThrottle {
 public:
  bool allow(uint64_t now_ms);

 private:
  std::mutex mutex_;
  uint64_t last_ms_ = 0;
};

// WindowEventLogState: what the log keeps for its window.
struct WindowEventLogState {
  std::string label;
  std::atomic<uint64_t> resize_count{0};
  LogThrottle resize_throttle;
  std::atomic<uint64_t> move_count{0};
  LogThrottle move_throttle;
};

// The log line of one event (after counting it); nullopt when it writes none.
std::optional<std::string> on_window_event_liveness(WindowEventLogState& state, const platform::WindowEvent& event,
                                                    uint64_t now_ms);
// Logs the window's native events at debug level under kLivenessLogTarget.
void attach_window_event_log(app::AppHandle& app, const std::string& label);

// A scale factor in its shortest decimal form ("1", "1.25", "1.5").
std::string shortest_decimal(double value);

}  // namespace velnor::window
