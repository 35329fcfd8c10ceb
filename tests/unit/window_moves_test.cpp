// Moves on the UI thread, the drag move jobs and the move and resize health checks.
#include <gtest/gtest.h>

#include <thread>

#include "commands/window/window_moves.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using platform::Point;
using testing::TestHost;

// Queues jobs until the test runs them, or refuses them all.
class ManualDispatch final : public UiDispatch {
 public:
  explicit ManualDispatch(bool refuse = false) : refuse_(refuse) {}
  Outcome<> dispatch(std::function<void()> job) override {
    // A refused job is dropped, not kept, so run_all can never run it later.
    if (refuse_) return fail(std::string("event loop closed"));
    std::lock_guard lock(m_);
    jobs_.push_back(std::move(job));
    return ok_status();
  }
  size_t run_all() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(m_);
      // Jobs are taken out under the lock and run after it is released. A job that dispatches
      // again would otherwise lock the same mutex twice; this way its new job waits for the next
      // run_all.
      jobs.swap(jobs_);
    }
    for (auto& j : jobs) j();
    return jobs.size();
  }

 private:
  bool refuse_;
  std::mutex m_;
  std::vector<std::function<void()>> jobs_;
};

// The target keeps a plain pointer to the platform, so the fake must outlive each job that uses
// it. The handle is dereferenced unchecked, so the label must name an existing window.
MoveTarget target_of(platform::FakePlatform& fake, const std::string& label) {
  return MoveTarget{&fake, label, *fake.native_handle(label)};
}

TEST(DragMoveState, PacksSignedPositionsAndCountsWrites) {
  // Negative values are the risky ones: in a packed pair, the sign bits of one half could spill
  // over the other. The last point uses both ends of the 32-bit range.
  for (Point p : {Point{0, 0}, Point{-1, -1}, Point{-32000, 1440}, Point{INT32_MAX, INT32_MIN}}) {
    auto back = DragMoveState::unpack(DragMoveState::pack(p));
    EXPECT_EQ(back.x, p.x);
    EXPECT_EQ(back.y, p.y);
  }
  DragMoveState s({10, -20});
  EXPECT_EQ(s.read_target().first, 0u);
  s.write_target({1, 2});
  s.write_target({3, 4});
  auto [seq, target] = s.read_target();
  // Two writes take the sequence from 0 to 4, so it does not simply count targets. Tests that
  // compare applied_seq rely on this.
  EXPECT_EQ(seq, 4u);
  EXPECT_EQ(target.x, 3);
  EXPECT_EQ(target.y, 4);
}

// A delay counts as slow from 16 ms up. The samples 15, 16 and 3 give a total of 34, a maximum of
// 16 and one slow move.
TEST(DragMoveState, QueueDelayOfSixteenIsSlowAndFifteenIsNot) {
  DragMoveState s({0, 0});
  s.note_queue_delay(15);
  EXPECT_EQ(s.slow_moves_16ms.load(), 0u);
  s.note_queue_delay(16);
  s.note_queue_delay(3);
  EXPECT_EQ(s.slow_moves_16ms.load(), 1u);
  EXPECT_EQ(s.queue_delay_samples.load(), 3u);
  EXPECT_EQ(s.queue_delay_total_ms.load(), 34u);
  EXPECT_EQ(s.queue_delay_max_ms.load(), 16u);
}

TEST(PostWindowMove, OneJobQueuedAppliesTheNewestTarget) {
  platform::FakePlatform fake;
  ManualDispatch dispatch;
  auto state = std::make_shared<DragMoveState>(Point{0, 0});
  auto window = target_of(fake, "main");
  state->write_target({10, 10});
  ASSERT_TRUE(post_window_move_if_idle(dispatch, window, state));
  // The queued job reads the target when it runs, not when it was posted. It therefore moves
  // straight to (30, 40), and (10, 10) is never applied.
  state->write_target({30, 40});
  ASSERT_TRUE(post_window_move_if_idle(dispatch, window, state));  // already queued: nothing posted
  EXPECT_EQ(state->moves_enqueued.load(), 1u);
  EXPECT_EQ(dispatch.run_all(), 1u);
  EXPECT_EQ(fake.state("main")->frame.x, 30);
  EXPECT_EQ(fake.state("main")->frame.y, 40);
  // Equals the sequence after the second write, which shows that the newest target is the one
  // recorded as applied.
  EXPECT_EQ(state->applied_seq.load(), 4u);
  EXPECT_EQ(state->moves_applied.load(), 1u);
  EXPECT_FALSE(state->in_flight.load());
}

TEST(PostWindowMove, RefusedDispatchClearsInFlightAndCountsTheFailure) {
  platform::FakePlatform fake;
  ManualDispatch closed(true);
  auto state = std::make_shared<DragMoveState>(Point{0, 0});
  auto posted = post_window_move_if_idle(closed, target_of(fake, "main"), state);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), "event loop closed");
  // If the flag stayed set after a refusal, later posts would take a job to be queued already and
  // the window would stop following the drag.
  EXPECT_FALSE(state->in_flight.load());
  EXPECT_EQ(state->queue_failed.load(), 1u);
  // The attempt is counted even though the dispatcher refused it, so enqueued and failed must be
  // read together.
  EXPECT_EQ(state->moves_enqueued.load(), 1u);
}

TEST(PostWindowMove, FailedMoveLeavesAppliedSeqBehind) {
  platform::FakePlatform fake;
  ManualDispatch dispatch;
  auto state = std::make_shared<DragMoveState>(Point{0, 0});
  state->write_target({5, 5});
  fake.inject_failure("set_position", "BadWindow");
  ASSERT_TRUE(post_window_move_if_idle(dispatch, target_of(fake, "main"), state));
  dispatch.run_all();
  EXPECT_EQ(state->setpos_failed.load(), 1u);
  // The sequence stays behind the written target, which marks that target as not applied. The
  // in-flight flag is cleared all the same, so another move can be posted.
  EXPECT_EQ(state->applied_seq.load(), 0u);
  EXPECT_FALSE(state->in_flight.load());
}

TEST(MainThreadMove, OnTheUiThreadMovesBeforeReturning) {
  platform::FakePlatform fake;
  app::QueueUiThread ui;  // this thread is its UI thread
  AppUiDispatch dispatch(ui);
  // Called on the UI thread, the move has to run in place: queueing it and waiting would block the
  // very thread that should run it. No run_pending is needed before the frame is checked.
  auto moved = run_on_main_thread_with_timeout(dispatch, target_of(fake, "main"), 70, 80, kMainThreadTimeout);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(fake.state("main")->frame.x, 70);
  EXPECT_EQ(fake.state("main")->frame.y, 80);
}

TEST(MainThreadMove, ReportsPlatformAndDispatchErrors) {
  platform::FakePlatform fake;
  app::QueueUiThread ui;
  AppUiDispatch dispatch(ui);
  fake.inject_failure("set_position", "BadMatch (0x00000008)");
  auto moved = run_on_main_thread_with_timeout(dispatch, target_of(fake, "main"), 1, 1, kMainThreadTimeout);
  ASSERT_FALSE(moved);
  // Error texts from the platform and from the dispatcher reach the caller unchanged.
  EXPECT_EQ(moved.error(), "BadMatch (0x00000008)");
  ManualDispatch closed(true);
  auto refused = resize_on_main_thread_with_timeout(closed, target_of(fake, "main"), 300, 300);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "event loop closed");
}

TEST(MainThreadMove, BlockedUiLoopTimesOutAndTheMoveStillHappensLater) {
  platform::FakePlatform fake;
  app::QueueUiThread ui;
  AppUiDispatch dispatch(ui);
  auto window = target_of(fake, "main");
  // Start values that differ from the expected messages, so a call that never assigned its result
  // would be noticed.
  Result<uint64_t> moved = fail(std::string("not run"));
  Result<uint64_t> resized = fail(std::string("not run"));
  // Off the UI thread both calls must queue a job and wait. The thread that owns the queue is held
  // in join, so each call runs into its own timeout, one after the other.
  std::thread worker([&] {
    moved = run_on_main_thread_with_timeout(dispatch, window, 300, 200, std::chrono::milliseconds(2000));
    resized = resize_on_main_thread_with_timeout(dispatch, window, 640, 480);
  });
  worker.join();  // the UI thread (this one) was busy the whole time
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "main-thread move timed out after 2000ms");
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error(), "main-thread resize timed out after 2000ms");
  EXPECT_NE(fake.state("main")->frame.x, 300);
  // A timeout gives up the wait but does not cancel the job: both still run here and change the
  // frame. Whatever such a job uses must therefore stay valid after the call that queued it has
  // returned.
  EXPECT_EQ(ui.run_pending(), 2u);
  auto frame = fake.state("main")->frame;
  EXPECT_EQ(frame.x, 300);
  EXPECT_EQ(frame.y, 200);
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 480);
}

// The flag is shared by the whole process, so a test that takes it must give it back; here the
// release object does so at the end of its scope.
TEST(MovementFlag, OneHolderAtATime) {
  ASSERT_TRUE(try_take_window_movement());
  EXPECT_FALSE(try_take_window_movement());
  { WindowMovementRelease release; }
  EXPECT_FALSE(window_movement_active());
}

// A host on the recording double, its UI thread being the test's thread.
class HealthCheckTest : public ::testing::Test {
 protected:
  // The width of 80 lies below the smallest size a health check sets, 100, so the resize test can
  // tell an exact restore from a clamped one.
  HealthCheckTest() : host_(velnor::json{{"windows", {{"main", {{"x", 100}, {"y", 50}, {"width", 80}, {"height", 300}}}}}}) {}
  TestHost host_;
};

// Missing values take the defaults, 60 steps and 4 ms, while 0 is raised to 1. The upper limits
// are 300 steps and 100 ms.
TEST(HealthCheckClamp, StepsAndIntervals) {
  struct Case {
    std::optional<uint32_t> steps;
    uint32_t want;
  } steps[] = {{std::nullopt, 60}, {0, 1}, {1, 1}, {300, 300}, {1000, 300}};
  for (const auto& c : steps) EXPECT_EQ(clamp_health_steps(c.steps), c.want);
  struct IntervalCase {
    std::optional<uint64_t> ms;
    uint64_t want;
  } intervals[] = {{std::nullopt, 4}, {0, 1}, {100, 100}, {500, 100}};
  for (const auto& c : intervals) EXPECT_EQ(clamp_health_interval(c.ms), c.want);
  EXPECT_EQ(clamp_health_size(80), 100);
  // The sum is made in 64 bits, since it would overflow an int, and must end at the upper limit of
  // 10000 without wrapping first.
  EXPECT_EQ(clamp_health_size(int64_t(INT32_MAX) + 24), 10000);
}

TEST_F(HealthCheckTest, MoveCheckAlternatesAndRestores) {
  auto r = host_.call("debug_window_move_health_check", json::object());
  ASSERT_TRUE(r.ok()) << r.error().dump();
  const json& report = r.value();
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  // The order of the keys is checked along with their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"label", "stepsRequested", "stepsCompleted", "intervalMs", "offsetX",
                                            "offsetY", "totalElapsedMs", "maxRoundtripMs", "avgRoundtripMs",
                                            "roundtripMs", "timeoutStep", "restored"}));
  EXPECT_EQ(report["label"], "main");
  // No arguments were sent, so the report shows the defaults: 60 steps, 4 ms apart, 8 pixels
  // sideways.
  EXPECT_EQ(report["stepsRequested"], 60);
  EXPECT_EQ(report["stepsCompleted"], 60);
  EXPECT_EQ(report["roundtripMs"].size(), 60u);
  EXPECT_EQ(report["intervalMs"], 4);
  EXPECT_EQ(report["offsetX"], 8);
  EXPECT_TRUE(report["timeoutStep"].is_null());
  EXPECT_EQ(report["restored"], true);
  auto frame = host_.fake().state("main")->frame;
  // Back at the start position although the window was moved 60 times, and the movement flag is
  // free again.
  EXPECT_EQ(frame.x, 100);
  EXPECT_EQ(frame.y, 50);
  EXPECT_FALSE(window_movement_active());
}

TEST_F(HealthCheckTest, ResizeCheckClampsOffsetsAndSizes) {
  // Offsets are limited to 512 either way. From 80 by 300 they lead to 592 by -212, and a negative
  // height is what the size clamp guards against.
  auto r = host_.call("debug_window_resize_health_check",
                      {{"steps", 3}, {"intervalMs", 0}, {"offsetWidth", 2000}, {"offsetHeight", -2000}});
  ASSERT_TRUE(r.ok()) << r.error().dump();
  const json& report = r.value();
  EXPECT_EQ(report["offsetWidth"], 512);
  EXPECT_EQ(report["offsetHeight"], -512);
  EXPECT_EQ(report["startWidth"], 80);
  EXPECT_EQ(report["startHeight"], 300);
  EXPECT_EQ(report["intervalMs"], 1);
  EXPECT_EQ(report["stepsCompleted"], 3);
  EXPECT_EQ(report.size(), 14u);
  auto frame = host_.fake().state("main")->frame;
  EXPECT_EQ(frame.width, 80);  // restored unclamped
  EXPECT_EQ(frame.height, 300);
}

TEST_F(HealthCheckTest, FailedStepIsTheAnswerAfterTheRestore) {
  host_.fake().inject_failure("set_size", "BadValue (0x00000002)");
  auto r = host_.call("debug_window_resize_health_check", {{"steps", 4}});
  ASSERT_FALSE(r.ok());
  // The error of the failed step replaces the report, and the movement flag must be free even on
  // this path.
  EXPECT_EQ(r.error(), "BadValue (0x00000002)");
  EXPECT_EQ(host_.fake().state("main")->frame.width, 80);
  EXPECT_FALSE(window_movement_active());
}

TEST_F(HealthCheckTest, RefusedWhileAMovementIsActiveAndUnknownLabels) {
  ASSERT_TRUE(try_take_window_movement());
  auto move = host_.call("debug_window_move_health_check", json::object());
  auto resize = host_.call("debug_window_resize_health_check", json::object());
  // Released before the next call, which would otherwise report an active movement and never get
  // as far as the unknown label.
  release_window_movement();
  EXPECT_EQ(move.error(), "window movement already active; cannot run health check");
  EXPECT_EQ(resize.error(), "window movement already active; cannot run resize health check");
  auto missing = host_.call("debug_window_move_health_check", {{"label", "nope"}});
  EXPECT_EQ(missing.error(), "Window 'nope' not found");
  // The early exit for a missing window must not leave the flag taken, or later checks would be
  // refused.
  EXPECT_FALSE(window_movement_active());
}

// With no samples there is nothing to divide by, so the average must come out as 0.0.
TEST(HealthReport, EmptyRoundtripsGiveZeroes) {
  HealthReport r;
  r.label = "main";
  json j = to_json(r);
  EXPECT_EQ(j["maxRoundtripMs"], 0);
  EXPECT_EQ(j["avgRoundtripMs"], 0.0);
  EXPECT_TRUE(j["roundtripMs"].empty());
}

}  // namespace
}  // namespace velnor::window
