// The native drag loop and the drag probe against a scripted pointer, and the
// drag command's start rules.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <system_error>

#include "commands/window/window_drag.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using platform::Point;
using platform::Rect;

// One pass of a loop: the button, the cursor and, for the probe, the window frame.
struct Sample {
  bool down = true;
  std::optional<Point> cursor;  // nullopt: the read fails
  std::optional<Point> window;  // probe only; nullopt: the double's frame
};

// Answers the start reads, then one sample per button read; the button is
// up once the script is used up.
class ScriptedPointer final : public platform::Pointer {
 public:
  // c0 is the cursor at the start of the drag. Without a fake, the window frame is a fixed one at
  // (100,100) unless the sample names another.
  ScriptedPointer(Point c0, std::deque<Sample> script, platform::FakePlatform* fake = nullptr)
      : c0_(c0), script_(std::move(script)), fake_(fake) {}
  // The first call answers with the start position whatever the script says. Later calls repeat
  // the current sample, since only a button read moves the script on; a loop must therefore read
  // the button before the cursor in each pass.
  Result<Point> position() override {
    std::optional<Point> p = started_ ? current_.cursor : std::optional<Point>(c0_);
    started_ = true;
    if (!p) return fail(std::string("no cursor"));
    return *p;
  }
  Result<bool> primary_button_down() override {
    // A used-up script reads as a released button, so a loop under test ends even if the script
    // has no closing {false}.
    if (script_.empty()) return false;
    current_ = script_.front();
    script_.pop_front();
    return current_.down;
  }
  Result<Rect> window_frame(uint64_t handle) override {
    // No sample is current before the first button read, so the frame read at the start falls
    // through to the fake or to the fixed frame.
    if (current_.window) return Rect{current_.window->x, current_.window->y, 400, 300};
    if (fake_) return fake_->window_frame(handle);
    return Rect{100, 100, 400, 300};
  }

 private:
  Point c0_;
  std::deque<Sample> script_;
  platform::FakePlatform* fake_;
  Sample current_;
  bool started_ = false;
};

// Runs jobs at once on the calling thread, or refuses them.
class InlineDispatch final : public UiDispatch {
 public:
  explicit InlineDispatch(bool refuse = false) : refuse_(refuse) {}
  // The job has finished when this returns, so the counts in the summaries do not depend on
  // timing. A refused job is dropped without being run.
  Outcome<> dispatch(std::function<void()> job) override {
    if (refuse_) return fail(std::string("event loop closed"));
    job();
    return ok_status();
  }

 private:
  bool refuse_;
};

// The result holds plain pointers to the fake and the pointer, so both must outlive it. The fake
// must have a translation window, as its handle is taken unchecked.
DragIo io_for(platform::FakePlatform& fake, platform::Pointer& pointer, bool refuse = false) {
  return DragIo{&pointer, MoveTarget{&fake, "translation", *fake.native_handle("translation")},
                std::make_shared<InlineDispatch>(refuse)};
}

json scenario() { return {{"windows", {{"translation", {{"x", 100}, {"y", 100}, {"width", 400}, {"height", 600}}}}}}; }

std::unique_ptr<platform::FakePlatform> fake_from(const json& s) {
  return std::move(platform::FakePlatform::from_scenario(s).value());
}

TEST(WindowDrag, ButtonAlreadyUpEndsAtOnce) {
  auto fake = fake_from(scenario());
  ScriptedPointer pointer({500, 300}, {{false}});
  auto s = run_window_drag(io_for(*fake, pointer));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->reason, "button-released");
  EXPECT_EQ(s->ticks, 0u);
  EXPECT_EQ(s->moves_enqueued, 0u);
  EXPECT_EQ(s->latest_seq, 0u);
  EXPECT_EQ(s->applied_seq, 0u);
  // The first 40 characters end inside "button-released", so only the start of the line is fixed
  // here.
  EXPECT_EQ(format_drag_summary(*s).substr(0, 40), "[translation] drag end reason=button-rel");
  // No job was ever queued, so the average has to be printed as 0.00 and not come from a division
  // by zero.
  EXPECT_NE(format_drag_summary(*s).find("queue_delay_avg_ms=0.00 "), std::string::npos);
  EXPECT_NE(format_drag_summary(*s).find(" delta=(0,0)"), std::string::npos);
}

TEST(WindowDrag, WindowKeepsItsOffsetToTheCursor) {
  auto fake = fake_from(scenario());
  ScriptedPointer pointer({500, 300}, {{true, Point{530, 310}}, {true, Point{580, 330}}, {true, Point{620, 340}},
                                       {true, Point{620, 340}}, {false}});
  auto s = run_window_drag(io_for(*fake, pointer), DragLimits{29, 0});
  ASSERT_TRUE(s);
  auto frame = fake->state("translation")->frame;
  // The cursor starts 400 right of and 200 below the window's corner. It ends at (620,340), so the
  // window ends at (220,140).
  EXPECT_EQ(frame.x, 220);
  EXPECT_EQ(frame.y, 140);
  EXPECT_EQ(s->ticks, 4u);
  // The sequence number rises by 2 for each write: four passes give 8, and that includes the last
  // one, in which the cursor stood still.
  EXPECT_EQ(s->latest_seq, 8u);  // the same target is written on every pass
  EXPECT_EQ(s->applied_seq, 8u);
  // One job per pass, because each job is done before the next pass begins. With a busy UI thread
  // the passes share a job.
  EXPECT_EQ(s->moves_enqueued, 4u);
  EXPECT_EQ(s->moves_applied, 4u);
  EXPECT_EQ(s->delta.x, 120);
  EXPECT_EQ(s->delta.y, 40);
}

TEST(WindowDrag, CursorFailureEndsTheDragAfterAFinalFlush) {
  auto fake = fake_from(scenario());
  ScriptedPointer pointer({500, 300}, {{true, Point{510, 305}}, {true, std::nullopt}});
  fake->inject_failure("set_position", "BadWindow");  // the first job fails, the flush repairs it
  auto s = run_window_drag(io_for(*fake, pointer), DragLimits{29, 0});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->reason, "cursor-fail");
  EXPECT_EQ(s->setpos_failed, 1u);
  // The failed move leaves the applied number behind; the flush at the end brings it level and
  // puts the window at 110.
  EXPECT_EQ(s->applied_seq, s->latest_seq);
  EXPECT_EQ(fake->state("translation")->frame.x, 110);
  EXPECT_EQ(s->delta.x, 10);  // from the last position read with success
}

TEST(WindowDrag, RefusedMoveJobEndsWithQueueFail) {
  auto fake = fake_from(scenario());
  ScriptedPointer pointer({500, 300}, {{true, Point{520, 300}}, {true, Point{540, 300}}});
  auto s = run_window_drag(io_for(*fake, pointer, /*refuse=*/true), DragLimits{29, 0});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->reason, "queue-fail");
  EXPECT_EQ(s->queue_failed, 1u);
  // The attempt is counted although it was refused. The pass does not count as a tick, and the
  // second sample is never used.
  EXPECT_EQ(s->moves_enqueued, 1u);
  EXPECT_EQ(s->ticks, 0u);
  // No flush gets through either, so the window stays where it was.
  EXPECT_EQ(fake->state("translation")->frame.x, 100);
}

TEST(WindowDrag, FailedStartReadsMeanNoDrag) {
  auto fake = fake_from(scenario());
  platform::FakePlatform& pointer = *fake;
  pointer.inject_failure("pointer_position", "no pointer");
  DragIo io{&pointer, MoveTarget{fake.get(), "translation", *fake->native_handle("translation")},
            std::make_shared<InlineDispatch>()};
  EXPECT_FALSE(run_window_drag(io));
  // The first failure was used up by the run above, so this run gets its cursor position and fails
  // on the frame instead.
  pointer.inject_failure("window_frame", "BadWindow");
  EXPECT_FALSE(run_window_drag(io));
}

TEST(WindowDrag, WatchdogEndsAStuckButton) {
  auto fake = fake_from(scenario());
  // Nothing lets go of the button, so the time limit is the only way out and the test takes a real
  // second.
  fake->set_primary_button(true);
  DragIo io{fake.get(), MoveTarget{fake.get(), "translation", *fake->native_handle("translation")},
            std::make_shared<InlineDispatch>()};
  auto s = run_window_drag(io, DragLimits{0, 4});  // ends once a whole second has passed
  ASSERT_TRUE(s);
  EXPECT_EQ(s->reason, "watchdog-timeout");
  EXPECT_GE(s->elapsed_ms, 1000u);
  EXPECT_EQ(s->latest_seq, 2 * s->ticks);
}

// A busy UI thread sees one pending move job, which applies the newest target.
TEST(WindowDrag, BusyUiThreadGetsOneJobAndTheLastPosition) {
  auto fake = fake_from(scenario());
  app::QueueUiThread ui;
  // Cursor and button must be set before the thread starts, because the loop takes its start
  // position from them.
  fake->set_cursor({500, 300});
  fake->set_primary_button(true);
  DragIo io{fake.get(), MoveTarget{fake.get(), "translation", *fake->native_handle("translation")},
            std::make_shared<AppUiDispatch>(ui)};
  std::optional<DragSummary> summary;
  std::atomic<bool> ended{false};
  std::thread drag([&] {
    summary = run_window_drag(io);
    // Set after the summary is stored, so the loop below cannot stop pumping before the result is
    // there.
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  // The UI queue has not been run yet, so the job from the first pass is still waiting and must
  // pick up this newer position when it runs.
  fake->set_cursor({620, 340});
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  fake->set_primary_button(false);
  while (!ended) ui.run_pending(std::chrono::milliseconds(5));  // the loop and the final flush wait for this thread
  // Joining before the pumping loop would hang: the drag's last flush needs this thread to run its
  // job.
  drag.join();
  ui.run_pending();
  // More than five passes went by, yet they all shared the one waiting job.
  EXPECT_EQ(summary->moves_enqueued, 1u);
  EXPECT_GT(summary->ticks, 5u);
  EXPECT_EQ(summary->applied_seq, summary->latest_seq);
  auto frame = fake->state("translation")->frame;
  EXPECT_EQ(frame.x, 220);
  EXPECT_EQ(frame.y, 140);
}

class DragCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaces the thread starter with one that only stores the body. A test can then look at the
    // state between the command and the drag, and run the body when it wants to.
    auto& threads = drag_threads(host_.host().app());
    threads.start = [this](const std::string& name, std::function<void()> body) {
      // The same exception type that std::thread throws when the system cannot give it another
      // thread.
      if (refuse_threads_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      started_.push_back(name);
      bodies_.push_back(std::move(body));
    };
  }
  // The movement flag is not tied to a host, so a drag whose body was never run would leave it set
  // for the next test.
  void TearDown() override { release_window_movement(); }
  testing::TestHost host_;
  std::vector<std::string> started_;
  std::vector<std::function<void()>> bodies_;
  bool refuse_threads_ = false;
};

TEST_F(DragCommandTest, SecondDragIsRefusedWithoutAThread) {
  ASSERT_TRUE(host_.call("start_window_drag", json::object(), "translation").ok());
  // The flag is taken by the command itself and not by the thread, whose body has not run yet.
  EXPECT_TRUE(window_movement_active());
  auto again = host_.call("start_window_drag", json::object(), "main");
  ASSERT_TRUE(again.ok());
  // A second drag is no error: the caller gets null and nothing starts. The health check, in
  // contrast, reports the conflict.
  EXPECT_TRUE(again.value().is_null());
  EXPECT_EQ(started_, std::vector<std::string>{"window-drag"});
  EXPECT_EQ(host_.call("debug_window_move_health_check", json::object()).error(),
            "window movement already active; cannot run health check");
  bodies_[0]();  // the button is up: the drag ends and frees the flag
  EXPECT_FALSE(window_movement_active());
}

TEST_F(DragCommandTest, FailuresToStartReleaseTheFlag) {
  refuse_threads_ = true;
  auto refused = host_.call("start_window_drag", json::object(), "translation");
  ASSERT_FALSE(refused.ok());
  // Only the beginning is compared, because the rest is the system's own message.
  EXPECT_EQ(refused.error().get<std::string>().rfind("failed to spawn window-drag thread: ", 0), 0u);
  EXPECT_FALSE(window_movement_active());
  host_.fake().inject_failure("native_handle", "window translation has no native window yet");
  // Threads are still refused here, yet the handle's error comes back, so the handle is fetched
  // before a thread is started.
  EXPECT_EQ(host_.call("start_window_drag", json::object(), "translation").error(),
            "window translation has no native window yet");
  EXPECT_EQ(host_.call("start_window_drag", json::object(), "ghost").error(), "Window 'ghost' not found");
  // A flag left set by either failure would make later drags return null without doing anything.
  EXPECT_FALSE(window_movement_active());
}

TEST_F(DragCommandTest, ProbeStartsItsOwnThreadAndTakesNoFlag) {
  ASSERT_TRUE(host_.call("debug_window_drag_perf_probe", {{"strategy", "native"}}, "main").ok());
  EXPECT_EQ(started_, std::vector<std::string>{"window-drag-perf-probe"});
  // With no flag taken, a probe does not keep a drag from starting.
  EXPECT_FALSE(window_movement_active());
  host_.fake().inject_failure("native_handle", "no handle");
  EXPECT_EQ(host_.call("debug_window_drag_perf_probe", json::object(), "main").error(), "no handle");
}

TEST(DragProbe, ButtonUpAtStart) {
  ScriptedPointer pointer({10, 10}, {{false}});
  auto s = run_drag_perf_probe(pointer, "main", "unknown", 1);
  ASSERT_TRUE(s);
  std::string line = format_probe_summary(*s);
  EXPECT_EQ(s->samples, 0u);
  for (const char* part : {"[main] drag-perf strategy=unknown reason=button-released", " sample_gap_avg_ms=0.00 ",
                           " first_window_move_ms=none ", " lag_avg_px=0.00 ", " delta=(0,0)"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
}

// Lag is the distance between how far the cursor and how far the window have moved since the
// start. In the second sample that is 30 against 10, in the fourth 30 against 50, so both give 20
// and the sum is 40.
TEST(DragProbe, CountsMovesLagAndFailures) {
  // Window starts at (100,100), cursor at (500,300).
  ScriptedPointer pointer({500, 300}, {
                                          {true, Point{510, 300}, Point{110, 100}},  // follows exactly: lag 0
                                          {true, Point{530, 300}, Point{110, 100}},  // cursor moves, window not: lag 20
                                          {true, std::nullopt, Point{110, 100}},     // cursor read fails
                                          {true, Point{530, 300}, Point{150, 100}},  // window moved alone: lag 20
                                          {false},
                                      });
  auto s = run_drag_perf_probe(pointer, "translation", "host", 7, ProbeLimits{11, 0});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->reason, "button-released");
  EXPECT_EQ(s->samples, 4u);
  EXPECT_EQ(s->cursor_read_failures, 1u);
  EXPECT_EQ(s->cursor_moves, 2u);
  EXPECT_EQ(s->window_moves, 2u);
  EXPECT_EQ(s->cursor_move_without_window_move, 1u);
  // The sample with the failed cursor read counts among the four samples but gives no lag.
  EXPECT_EQ(s->lag_samples, 3u);
  EXPECT_EQ(s->lag_sum, 40u);
  EXPECT_EQ(s->lag_max, 20u);
  EXPECT_EQ(s->lag_over_16, 2u);
  // A gap lies between two window moves, so two moves make one gap.
  EXPECT_EQ(s->window_gap_count, 1u);
  EXPECT_TRUE(s->first_window_move_ms.has_value());
  // The window's own way, 150 - 100; the cursor moved by only 30.
  EXPECT_EQ(s->delta.x, 50);
  EXPECT_EQ(s->delta.y, 0);
}

}  // namespace
}  // namespace velnor::window
