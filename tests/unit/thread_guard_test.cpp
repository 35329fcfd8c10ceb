// The thread guard and the hook event emitters: a throwing body is recorded
// once and the process (and the host's commands) go on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "logging/logging.h"
#include "test_env.h"
#include "test_files.h"
#include "logging/thread_guard.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;
using velnor::testing::read_file;
using velnor::testing::count_of;
using velnor::testing::TempProfile;
using velnor::testing::TestHost;

// Each test gets its own log folder inside a temporary profile. The service is shut down in
// TearDown, before profile_ is destroyed and removes that folder. The maximum level is shared by
// the whole process, so it is set back to Trace for the tests that follow.
class Guard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log::build_service({logs(), "Velnor", false, cell_})); }
  void TearDown() override {
    log::shutdown_service();
    log::set_max_level(log::LevelFilter::Trace);
  }
  fs::path logs() const { return profile_.root() / "logs"; }
  std::string log_text() {
    // Flushing first makes sure that lines already logged are in the file when it is read.
    log::flush();
    return read_file(logs() / "Velnor.log");
  }
  std::string panic_text() const { return read_file(logs() / "panic.log"); }

  TempProfile profile_;
  std::shared_ptr<log::LevelCell> cell_ = std::make_shared<log::LevelCell>(3);
};

TEST_F(Guard, NormalBodyAnswersFalse) {
  int runs = 0;
  // The result tells whether the body threw: false for a normal end, true for a caught exception.
  EXPECT_FALSE(run_guarded("mouse-long-press", [&] { ++runs; }));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(log_text(), "");
  EXPECT_FALSE(fs::exists(logs() / "panic.log"));
}

TEST_F(Guard, ThrowingBodyIsRecordedOnceAndCaught) {
  EXPECT_TRUE(run_guarded("mouse-long-press", [] { throw std::runtime_error("long press failed"); }));
  // An exception that is not a std::exception has no text to report, so its entry in panic.log
  // carries the placeholder checked below. The guard must catch this kind too, or it would end the
  // process.
  EXPECT_TRUE(run_guarded("mouse-long-press", [] { throw 7; }));
  std::string lines = log_text();
  // Two throws must give exactly two log lines and two panic.log entries; a higher count would
  // mean that one failure was recorded twice.
  EXPECT_EQ(count_of(lines, "ERROR thread_guard [thread-panic] mouse-long-press panicked; panic hook should have "
                            "written panic.log\n"),
            2u)
      << lines;
  std::string entries = panic_text();
  EXPECT_EQ(count_of(entries, "[unix_ts="), 2u);
  EXPECT_NE(entries.find("\xE2\x80\x94 long press failed\n"), std::string::npos);
  EXPECT_NE(entries.find("\xE2\x80\x94 <non-string panic payload>\n"), std::string::npos);
}

TEST_F(Guard, WithLoggingOffThePanicIsStillCaughtAndRecorded) {
  // Both switches are turned off, the service's level cell and the global maximum. The log stays
  // empty, yet panic.log still gets its entry, so that record must not depend on the log level.
  cell_->store(0);
  log::set_max_level(log::LevelFilter::Off);
  EXPECT_TRUE(run_guarded("window-drag", [] { throw std::runtime_error("drag"); }));
  EXPECT_EQ(log_text(), "");
  EXPECT_NE(panic_text().find("drag"), std::string::npos);
}

TEST_F(Guard, HostKeepsServingWhileAGuardedThreadPanics) {
  TestHost t;
  // An exception leaving a plain std::thread would terminate the process. Joining here also makes
  // sure the failure has been recorded before the files are read.
  spawn_guarded("mouse-long-press", [] { throw std::runtime_error("worker failed"); }).join();
  auto latest = t.call("get_latest_log_file");
  ASSERT_TRUE(latest.ok()) << latest.error().dump();
  EXPECT_EQ(latest.value(), json((logs() / "Velnor.log").string()));
  EXPECT_NE(log_text().find("[thread-panic] mouse-long-press panicked; panic hook should have written panic.log"),
            std::string::npos);
  EXPECT_NE(panic_text().find("[panic] thread='<unnamed>' at <unknown> \xE2\x80\x94 worker failed"), std::string::npos);
  EXPECT_TRUE(t.call("greet", {{"name", "still here"}}).ok());
}

// ---- emitters ----

class ExplodingEvents final : public app::EventSink {
 public:
  Outcome<> emit(const std::optional<std::string>& target, const std::string& event, const json& payload) override {
    // The throw comes before the event is stored, so a failed delivery leaves no entry in emitted.
    if (event == "explode") throw std::runtime_error("delivery blew up");
    std::lock_guard lock(mutex);
    emitted.push_back({target, event, payload});
    return ok_status();
  }
  std::vector<testing::NullEvents::Emitted> emitted;
  std::mutex mutex;
};

struct EmitterApp {
  EmitterApp() {
    fake = std::move(platform::FakePlatform::from_scenario(json::object()).value());
    app = std::make_unique<app::AppHandle>(std::make_shared<const AppContext>(build_app_context(nullptr)),
                                           fake->platform(), ui, runtime, events, exit);
  }
  std::unique_ptr<platform::FakePlatform> fake;
  app::Runtime runtime{1, 1};
  app::QueueUiThread ui;
  ExplodingEvents events;
  testing::NullExit exit;
  // Declared last and so destroyed first, while the platform, queue, runtime and event sink it was
  // built with still exist.
  std::unique_ptr<app::AppHandle> app;
};

// The emitter looks the handle up through a plain function, which can reach a test's local object
// only through a global. It is set before the thread starts and cleared after the join, because
// the object lives on the test's stack.
app::AppHandle* g_emitter_app = nullptr;
app::AppHandle* emitter_app() { return g_emitter_app; }

TEST_F(Guard, EmitterGoesOnAfterAPanickingEmission) {
  EmitterApp target;
  g_emitter_app = target.app.get();
  auto [sender, receiver] = hook_emit_channel();
  std::thread emitter = spawn_event_emitter("mouse-emitter.emit", std::move(receiver), emitter_app);
  // The queue accepts all five items, but two are delivered: "explode" throws and is recorded
  // once, while "bad name!" and the empty name are dropped without a panic. The last item shows
  // that the loop survives both kinds.
  for (const char* event : {"mouse-button-pressed", "explode", "bad name!", "", "gesture-event"}) {
    EXPECT_TRUE(sender.send({event, {{"n", event}}}));
  }
  {
    auto dropped = std::move(sender);  // the last sending end: the queue closes
  }
  // The emitter ends when the queue is closed and drained, so joining with a sender still alive
  // would wait forever.
  emitter.join();
  g_emitter_app = nullptr;

  ASSERT_EQ(target.events.emitted.size(), 2u);
  EXPECT_EQ(target.events.emitted[0].event, "mouse-button-pressed");
  EXPECT_EQ(target.events.emitted[0].target, std::nullopt);
  EXPECT_EQ(target.events.emitted[0].payload, json({{"n", "mouse-button-pressed"}}));
  EXPECT_EQ(target.events.emitted[1].event, "gesture-event");
  std::string lines = log_text();
  EXPECT_EQ(count_of(lines, "[thread-panic] mouse-emitter.emit panicked; panic hook should have written panic.log"),
            1u)
      << lines;
  EXPECT_EQ(count_of(lines, "[panic] "), 1u);
  EXPECT_EQ(count_of(panic_text(), "[unix_ts="), 1u);
}

TEST_F(Guard, ItemsWithoutTheApplicationHandleDisappearSilently) {
  EXPECT_FALSE(emit_to_app_guarded("keyboard-emitter.emit", {"capsule-trigger", json::object()}, nullptr));
  auto [sender, receiver] = hook_emit_channel();
  sender.send({"capsule-trigger", json::object()});
  { auto dropped = std::move(sender); }
  // This runs the loop on the test's own thread, so the sender has to be gone beforehand or the
  // call would not return. The cast gives the lambda the pointer return type a handle lookup
  // needs.
  run_event_emitter("keyboard-emitter.emit", std::move(receiver), [] { return static_cast<app::AppHandle*>(nullptr); });
  EXPECT_EQ(log_text(), "");
}

TEST(HookEmitQueue, BoundedQueueRefusesWhenFullAndClosesWithItsLastSender) {
  auto [sender, receiver] = hook_emit_channel(2);
  HookEmitSender copy = sender;
  EXPECT_TRUE(sender.send({"a", 1}));
  EXPECT_TRUE(copy.send({"b", 2}));
  // With a capacity of 2, "a" and "b" fill the queue and "c" is turned away at once. Waiting for
  // room would hang here, as nothing is receiving yet.
  EXPECT_FALSE(sender.send({"c", 3}));
  { auto dropped = std::move(sender); }
  EXPECT_EQ(receiver.receive()->event, "a");
  { auto dropped = std::move(copy); }
  EXPECT_EQ(receiver.receive()->event, "b");  // items queued before the close still arrive
  // An empty result means closed and drained, which needs both the original sender and its copy to
  // be gone.
  EXPECT_FALSE(receiver.receive().has_value());
}

TEST(HookEmitQueue, EventNames) {
  for (const char* name : {"capsule-trigger", "ocr:capture:done", "local-command/x_1"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  // Dots, spaces, non-ASCII letters and the empty name are refused, while the names above show
  // that hyphens, colons, slashes, underscores and digits pass.
  for (const char* name : {"", "a b", "a.b", "é"}) EXPECT_FALSE(is_valid_event_name(name)) << name;
}

}  // namespace
}  // namespace velnor
