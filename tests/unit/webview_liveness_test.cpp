// Webview heartbeats, the native liveness report and the main window's
// native event log.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "commands/window/webview_liveness.h"
#include "logging/logging.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using testing::TestHost;

// A complete, valid payload with all seven members. Tests overwrite or erase single members, so a
// refusal can be traced to that one change.
json heartbeat(const std::string& label, const std::string& kind = "heartbeat-5s") {
  return {{"label", label},     {"path", "/"},         {"kind", kind}, {"uptimeS", 35},
          {"tickDelayMs", 12}, {"inFlightRpcCount", 0}, {"inFlightRpcSummary", nullptr}};
}

std::string error_of(const commands::CommandResult& r) {
  return r.ok() ? "<ok>" : r.error().get<std::string>();
}

class Heartbeats : public ::testing::Test {
 protected:
  // The heartbeat store outlives a single test, so it is emptied on both sides: records left by
  // another test would upset the counts here, and ours would upset theirs.
  void SetUp() override { webview_heartbeats().clear(); }
  void TearDown() override { webview_heartbeats().clear(); }
  // Goes through the command call rather than the store, so argument decoding and its error texts
  // are tested too.
  commands::CommandResult report(json payload) {
    return host.call("debug_report_webview_heartbeat", {{"payload", std::move(payload)}});
  }
  TestHost host;
};

TEST_F(Heartbeats, PayloadChecksNameTheOffendingMember) {
  const std::string prefix = "invalid args `payload` for command `debug_report_webview_heartbeat`: ";
  struct Case {
    std::string key;
    json value;
    std::string detail;  // empty: accepted
  };
  // The type matters, not just the value: 1e3 is a whole number but still a floating point, so it
  // is refused. INT64_MAX + 1 is built as unsigned to get 9223372036854775808, one more than i64
  // holds. Negative values are fine for tickDelayMs but not for the two unsigned members. An
  // unknown member is ignored.
  const Case cases[] = {
      {"uptimeS", 1.5, "invalid type: floating point `1.5`, expected u64"},
      {"uptimeS", -1, "invalid value: integer `-1`, expected u64"},
      {"uptimeS", 1e3, "invalid type: floating point `1000.0`, expected u64"},
      {"inFlightRpcCount", -3, "invalid value: integer `-3`, expected u64"},
      {"tickDelayMs", -12, ""},
      {"tickDelayMs", INT64_MIN, ""},
      {"tickDelayMs", uint64_t(INT64_MAX) + 1, "invalid value: integer `9223372036854775808`, expected i64"},
      {"tickDelayMs", 0.5, "invalid type: floating point `0.5`, expected i64"},
      {"label", 7, "invalid type: integer `7`, expected a string"},
      {"inFlightRpcSummary", 3, "invalid type: integer `3`, expected a string"},
      {"inFlightRpcSummary", "bus.ping(awaiting-response,12ms)", ""},
      {"somethingElse", json::array(), ""},
  };
  for (const auto& c : cases) {
    json payload = heartbeat("main");
    // Replaces the member, or adds it when the key is new, as with "somethingElse".
    payload[c.key] = c.value;
    auto r = report(payload);
    if (c.detail.empty()) {
      EXPECT_TRUE(r.ok()) << c.key << ": " << error_of(r);
    } else {
      EXPECT_EQ(error_of(r), prefix + c.detail) << c.key;
    }
  }
  json missing = heartbeat("main");
  missing.erase("kind");
  EXPECT_EQ(error_of(report(missing)), prefix + "missing field `kind`");
  json no_summary = heartbeat("main");
  // Unlike `kind`, the summary may be left out; it is then stored as null, the same as an explicit
  // null.
  no_summary.erase("inFlightRpcSummary");
  auto stored = report(no_summary);
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored.value()["inFlightRpcSummary"].is_null());
  EXPECT_EQ(error_of(report(json::array({"main", "/", "heartbeat"}))),
            prefix + "invalid length 3, expected struct WebviewHeartbeatPayload with 7 elements");
  EXPECT_EQ(error_of(report("main")), prefix + "invalid type: string \"main\", expected struct WebviewHeartbeatPayload");
}

TEST_F(Heartbeats, SequenceFormStoresTheSameRecord) {
  // The elements follow the member order of heartbeat(): label, path, kind, uptimeS 4, tickDelayMs
  // -3, inFlightRpcCount 2, then the summary.
  auto r = report(json::array({"capsule", "/capsule", "heartbeat", 4, -3, 2, "a(awaiting-emit,3ms)"}));
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(r.value()["label"], "capsule");
  EXPECT_EQ(r.value()["tickDelayMs"], -3);
  EXPECT_EQ(r.value()["inFlightRpcSummary"], "a(awaiting-emit,3ms)");
}

TEST_F(Heartbeats, RecordKeepsItsKeyOrderAndTheLatestHeartbeatWins) {
  json thirty = heartbeat("main", "heartbeat");
  thirty["inFlightRpcCount"] = 2;
  thirty["inFlightRpcSummary"] = "a(awaiting-response,10ms), b(awaiting-listen,3ms)";
  ASSERT_TRUE(report(thirty).ok());
  // The second heartbeat has count 0 and no summary. It must replace the first record for "main"
  // as a whole; merging the two would leave the old summary behind.
  auto r = report(heartbeat("main"));
  ASSERT_TRUE(r.ok());
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.value().items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"label", "path", "kind", "lastSeenAtMs", "uptimeS", "tickDelayMs",
                                            "inFlightRpcCount", "inFlightRpcSummary"}));
  // The fake wall clock starts at this value; the other times in these tests are counted from it.
  EXPECT_EQ(r.value()["lastSeenAtMs"], 1700000000000ull);
  auto records = webview_heartbeats().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, "heartbeat-5s");
  EXPECT_EQ(records[0].in_flight_rpc_count, 0u);
  EXPECT_FALSE(records[0].in_flight_rpc_summary.has_value());
}

TEST_F(Heartbeats, UnknownLabelsAreRefusedAndNothingIsStored) {
  // Labels are compared exactly: "Main" differs from "main" by case alone. The empty label leaves
  // the message ending after the colon and space.
  for (const char* label : {"Main", "settings", ""}) {
    EXPECT_EQ(error_of(report(heartbeat(label))), std::string("unsupported heartbeat label: ") + label);
  }
  EXPECT_TRUE(webview_heartbeats().records().empty());
}

TEST_F(Heartbeats, LongTextsAreCutByCharacters) {
  json payload = heartbeat("main");
  payload["path"] = std::string(300, 'p');
  payload["kind"] = std::string(64, 'k');
  std::string summary;
  // 1025 characters in 2050 bytes. The limit is 1024 characters, so 2048 bytes remain; a limit
  // counted in bytes would keep only half as many characters.
  for (int i = 0; i < 1025; ++i) summary += "\xC3\xA9";  // é, two bytes each
  payload["inFlightRpcSummary"] = summary;
  auto r = report(payload);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()["path"], std::string(256, 'p') + "...");
  // Exactly 64 characters is still within the limit, so no dots are added. Where a text is cut,
  // the three dots come on top of the limit, as "ab" cut to 1 gives "a...".
  EXPECT_EQ(r.value()["kind"], std::string(64, 'k'));
  EXPECT_EQ(r.value()["inFlightRpcSummary"], summary.substr(0, 2048) + "...");
  EXPECT_EQ(cut_text("", 0), "");
  EXPECT_EQ(cut_text("ab", 1), "a...");
}

TEST_F(Heartbeats, WallClockBeforeTheEpochReadsZero) {
  // Moves the clock to -1 ms. The stored time is unsigned, so without the clamp to 0 it would wrap
  // to a huge number.
  host.fake().step_wall_clock(-1700000000001);
  auto r = report(heartbeat("main"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()["lastSeenAtMs"], 0u);
}

class LivenessReport : public Heartbeats {
 protected:
  app::AppHandle& app() { return host.host().app(); }
  // Builds the report on a worker while this (the UI) thread serves its queries.
  json run_report() {
    // The report asks the UI thread for window state and waits for the answers. Running it on this
    // thread, or blocking in get() at once, would leave nobody to answer, so the loop below keeps
    // serving the queue until the worker is done.
    auto future = std::async(std::launch::async, [this] { return run_native_command(app(), kNativeLivenessCommand); });
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      host.ui().run_pending(std::chrono::milliseconds(5));
    }
    auto result = future.get();
    // An empty optional would mean that the name is not a native command, which differs from a
    // command that ran and failed.
    EXPECT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok());
    return result->value();
  }
};

TEST_F(LivenessReport, ListsEveryLabelWithSortedKeys) {
  ASSERT_TRUE(host.call("show_main_window").ok());
  ASSERT_TRUE(report(heartbeat("main")).ok());
  // Moves the clock after the heartbeat is stored, so that its age comes out as 1500 ms.
  host.fake().step_wall_clock(1500);
  json r = run_report();
  std::vector<std::string> top;
  for (const auto& [key, value] : r.items()) top.push_back(key);
  EXPECT_EQ(top, (std::vector<std::string>{"heartbeats", "nowMs", "windows"}));
  EXPECT_EQ(r["nowMs"], 1700000001500ull);
  ASSERT_EQ(r["windows"].size(), 13u);
  // The windows follow the order of kLivenessLabels, whether or not they exist, so the fixed
  // indexes used below are reliable.
  for (size_t i = 0; i < kLivenessLabels.size(); ++i) EXPECT_EQ(r["windows"][i]["label"], kLivenessLabels[i]);

  const json& main = r["windows"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : main.items()) keys.push_back(key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.size(), 11u);
  EXPECT_EQ(main["present"], true);
  char hwnd[32];
  // The handle is reported as text: "0x" followed by lower-case hexadecimal digits without
  // padding.
  std::snprintf(hwnd, sizeof hwnd, "0x%llx", static_cast<unsigned long long>(*host.fake().native_handle("main")));
  EXPECT_EQ(main["hwnd"], hwnd);
  EXPECT_EQ(main["visible"], true);
  EXPECT_EQ(main["outerSize"], json({{"height", 800}, {"width", 1000}}));
  EXPECT_EQ(main["platform"]["wmNullResponsive"], true);
  EXPECT_EQ(main["platform"]["isWindow"], true);
  EXPECT_EQ(main["platform"]["rect"]["width"], 1000);
  EXPECT_TRUE(main["error"].is_null());

  // A window that does not exist keeps its full set of keys: `present` is false and everything
  // except the label is null.
  const json& toast = r["windows"][4];
  for (const auto& [key, value] : toast.items()) {
    if (key == "label") continue;
    if (key == "present") {
      EXPECT_EQ(value, false);
    } else {
      EXPECT_TRUE(value.is_null()) << key;
    }
  }
  ASSERT_EQ(r["heartbeats"].size(), 1u);
  EXPECT_EQ(r["heartbeats"][0]["ageMs"], 1500);
  EXPECT_EQ(r["heartbeats"][0]["kind"], "heartbeat-5s");
}

TEST_F(LivenessReport, HeartbeatsAreSortedAndNeverOlderThanZero) {
  // Reported in the reverse of the expected order, so a list in order of arrival would fail.
  ASSERT_TRUE(report(heartbeat("translation")).ok());
  ASSERT_TRUE(report(heartbeat("capsule")).ok());
  // The time passed in lies 50 ms before the heartbeats were stored. An unsigned difference would
  // wrap, so the age is held at 0.
  auto entries = collect_heartbeat_ages(webview_heartbeats(), 1700000000000 - 50);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].age_ms, 0u);
  json r = run_report();
  ASSERT_EQ(r["heartbeats"].size(), 2u);
  EXPECT_EQ(r["heartbeats"][0]["label"], "capsule");
  EXPECT_EQ(r["heartbeats"][1]["label"], "translation");
}

TEST_F(LivenessReport, HeldUiThreadTimesOutOnceAndLeavesTheFrameworkKeysNull) {
  host.fake().probes().set_ui_loop(false, true);
  // Nobody serves the UI queue while the report runs.
  auto started = std::chrono::steady_clock::now();
  // get() blocks this thread, the one that would serve the queue, so the worker's first query has
  // to time out.
  auto report = std::async(std::launch::async, [this] { return build_native_liveness_report(app()); }).get();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(5));  // one time-out, not one per window
  // After one time-out the report stops asking the UI thread, so the later windows queue no jobs.
  // The abandoned job stays in the queue and is run here.
  EXPECT_EQ(host.ui().run_pending(), 1u);    // the one job that timed out
  ASSERT_EQ(report.windows.size(), 13u);
  const auto& main = report.windows[0];
  EXPECT_TRUE(main.present);
  // The handle and the platform probe do not depend on the UI queue, so they are filled in even
  // though visibility and position are unknown.
  EXPECT_TRUE(main.hwnd.has_value());
  EXPECT_FALSE(main.visible.has_value());
  EXPECT_FALSE(main.outer_position.has_value());
  ASSERT_TRUE(main.platform.has_value());
  EXPECT_FALSE(main.platform->wm_null_responsive);
  EXPECT_TRUE(main.platform->is_hung_app_window);
  // The second window was never queried through the queue, yet it is still listed as present, with
  // its state left empty.
  EXPECT_TRUE(report.windows[1].present);
  EXPECT_FALSE(report.windows[1].focused.has_value());
}

TEST_F(LivenessReport, FailedHandleGivesAnErrorAndNoPlatformProbe) {
  // The platform probe needs the handle, so it is skipped when the handle fails. The other queries
  // go on, which is why `visible` still has a value.
  host.fake().inject_failure("native_handle", "no native window");
  json r = run_report();
  const json& main = r["windows"][0];
  EXPECT_EQ(main["present"], true);
  EXPECT_EQ(main["error"], "no native window");
  EXPECT_TRUE(main["hwnd"].is_null());
  EXPECT_TRUE(main["platform"].is_null());
  EXPECT_FALSE(main["visible"].is_null());
  EXPECT_FALSE(run_native_command(app(), "translate.panel.getState").has_value());
}

TEST(WindowEventLog, ThrottlesResizeAndMoveLinesSeparately) {
  WindowEventLogState state;
  state.label = "main";
  platform::WindowEvent resize{"main", platform::WindowEventKind::Resized};
  resize.width = 800;
  resize.height = 600;
  uint64_t t = 1700000000000;
  std::vector<std::string> lines;
  // Ten events from t to t + 90. Only the first gives a line, but the suppressed ones are counted
  // as well.
  for (int i = 0; i < 10; ++i) {
    if (auto line = on_window_event_liveness(state, resize, t + i * 10)) lines.push_back(*line);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"[native-window:main] resized count=1 physical=800x600"});
  EXPECT_FALSE(on_window_event_liveness(state, resize, t + 249).has_value());  // count 11, suppressed
  // 250 ms after the last written line the next one is allowed. It is the twelfth event: ten from
  // the loop, one at t + 249 and this one.
  EXPECT_EQ(on_window_event_liveness(state, resize, t + 250), "[native-window:main] resized count=12 physical=800x600");
  // A clock that steps back never allows early.
  EXPECT_FALSE(on_window_event_liveness(state, resize, t).has_value());

  platform::WindowEvent move{"main", platform::WindowEventKind::Moved};
  move.position = {-5, 40};
  // Resize wrote a line at this same time, yet the move passes with count=1, so each kind has its
  // own counter and time.
  EXPECT_EQ(on_window_event_liveness(state, move, t + 250), "[native-window:main] moved count=1 physical=(-5, 40)");
}

TEST(WindowEventLog, LinesOfTheOtherEvents) {
  WindowEventLogState state;
  state.label = "main";
  using K = platform::WindowEventKind;
  // Every event gets the same time, 1, so a throttle on any of these kinds would swallow the
  // second line.
  auto line = [&](platform::WindowEvent e) { return on_window_event_liveness(state, e, 1); };
  platform::WindowEvent scale{"main", K::ScaleChanged};
  // The factor is written in its shortest form: 1.0 becomes "1", not "1.0".
  for (auto [factor, text] : {std::pair{1.5, "1.5"}, {1.0, "1"}, {1.25, "1.25"}, {2.0, "2"}}) {
    scale.scale = factor;
    EXPECT_EQ(line(scale), std::string("[native-window:main] scale_factor_changed=") + text);
  }
  platform::WindowEvent theme{"main", K::ThemeChanged};
  theme.theme = "dark";
  EXPECT_EQ(line(theme), "[native-window:main] theme_changed=Dark");
  theme.theme = "light";
  EXPECT_EQ(line(theme), "[native-window:main] theme_changed=Light");
  EXPECT_EQ(line({"main", K::Focused}), "[native-window:main] focused=true");
  EXPECT_EQ(line({"main", K::Blurred}), "[native-window:main] focused=false");
  EXPECT_FALSE(line({"main", K::CloseRequested}).has_value());
  EXPECT_FALSE(line({"main", K::Destroyed}).has_value());
}

TEST(WindowEventLog, WritesDebugLinesUnderItsTargetForItsWindowOnly) {
  testing::TempProfile profile;
  // The level must let debug lines through, since the window event lines are written at DEBUG.
  auto cell = std::make_shared<log::LevelCell>(4);  // debug
  ASSERT_TRUE(log::build_service({profile.root() / "logs", "Velnor", false, cell}));
  {
    TestHost host;
    attach_window_event_log(host.host().app(), "main");
    platform::WindowEvent scale{"main", platform::WindowEventKind::ScaleChanged};
    scale.scale = 1.5;
    host.fake().fire_window_event(scale);
    // The log is attached to "main" only. The factor 2.0 differs from 1.5, so a line from this
    // window would be recognisable in the file.
    platform::WindowEvent other = scale;
    other.label = "translation";
    other.scale = 2.0;
    host.fake().fire_window_event(other);
    ASSERT_TRUE(host.fake().request_close("main").ok());
  }
  // Lines may still be waiting to be written; without the flush the file could be read too early.
  log::flush();
  std::ifstream in(profile.root() / "logs" / "Velnor.log");
  std::stringstream text;
  text << in.rdbuf();
  // The whole text has been read by now. Shutting down before the checks means that a failing
  // check cannot leave the service running for later tests.
  log::shutdown_service();
  // The maximum level is process-wide, so it is opened up again for the tests that follow.
  log::set_max_level(log::LevelFilter::Trace);
  std::string log = text.str();
  std::string line;
  // Stops with `line` on the first match. Without a match, `line` does not contain the text and
  // the ends_with check fails.
  for (std::istringstream lines(log); std::getline(lines, line);) {
    if (line.find("[native-window:main] scale_factor_changed=1.5") != std::string::npos) break;
  }
  EXPECT_NE(line.find("DEBUG"), std::string::npos) << log;
  EXPECT_NE(line.find("webview_liveness"), std::string::npos) << log;
  EXPECT_TRUE(line.ends_with("[native-window:main] scale_factor_changed=1.5")) << log;
  EXPECT_EQ(log.find("scale_factor_changed=2"), std::string::npos);
  EXPECT_EQ(log.find("[native-window:main] close"), std::string::npos);
}

}  // namespace
}  // namespace velnor::window
