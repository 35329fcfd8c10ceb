// The light window gliding to a new place on the platform clock: step counts,
// eased positions, the last step on the target, and a newer animation
// stopping an older one.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <utility>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/capsule/animate_position.h"
#include "test_env.h"

namespace velnor::capsule {
namespace {

using testing::TestHost;

// One monitor with a chosen scale. The capsule starts hidden and unfocused while main holds the
// focus, so a test can tell showing the capsule apart from activating it.
json desktop(double scale) {
  return {{"monitors", {{{"x", 0}, {"y", 0}, {"width", 3840}, {"height", 2160}, {"scale", scale}}}},
          {"windows",
           {{"capsule", {{"x", 0}, {"y", 0}, {"width", 640}, {"height", 480}, {"visible", false}}},
            {"main", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}, {"visible", true}, {"focused", true}}}}}};
}

json move_args(double from_x, double from_y, double to_x, double to_y, uint64_t ms) {
  return {{"label", "capsule"}, {"fromX", from_x}, {"fromY", from_y}, {"toX", to_x},          {"toY", to_y},
          {"width", 320},       {"height", 240},   {"durationMs", ms}};
}

// A call answered later, while the test drives the clock.
struct Pending {
  // Guards the result, which the answering callback may write while the test polls done(). Tests
  // read the result directly only after waiting for the answer.
  std::mutex mutex;
  std::optional<commands::CommandResult> result;
  bool done() {
    std::lock_guard lock(mutex);
    return result.has_value();
  }
};

// Dispatches without waiting. The callback shares ownership of the Pending, but it holds the host
// by reference, so the host has to outlive the answer.
std::shared_ptr<Pending> start(TestHost& host, json args) {
  auto pending = std::make_shared<Pending>();
  host.host().dispatcher().dispatch({"animate_light_window_position", std::move(args), false, "capsule",
                                     [pending, &host](commands::CommandResult r) {
                                       std::lock_guard lock(pending->mutex);
                                       pending->result = std::move(r);
                                       // The empty task gives the UI queue something to run, so a
                                       // pump waiting there comes back and sees the result.
                                       host.ui().post([] {});
                                     }});
  return pending;
}

// Pumps the UI thread until `ready` holds (generous: CI machines are busy).
template <class F>
bool pump_until(TestHost& host, F ready) {
  // This deadline uses real time, not the double's clock, so a call that is never answered fails
  // the test instead of hanging it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    host.ui().run_pending(std::chrono::milliseconds(10));
  }
  return true;
}

// Lets the double's time run from timer to timer until the call is answered.
void run_clock_until_done(TestHost& host, Pending& pending) {
  ASSERT_TRUE(pump_until(host, [&] {
    if (pending.done()) return true;
    // Advancing by exactly the time to the next timer fires the steps one after another at their
    // own times. When no timer is set yet, the pump simply goes round again.
    if (auto next = host.fake().next_timer_in()) {
      host.fake().advance(*next);
      host.ui().run_pending();
    }
    return pending.done();
  }));
}

// Positions the capsule was moved to, in order, as [x, y] pairs; moves of other windows are left
// out.
json capsule_moves(TestHost& host) {
  json moves = json::array();
  json state = host.fake().dump_state();
  for (const auto& m : state["windowMoves"])
    if (m["label"] == "capsule") moves.push_back(json::array({m["x"], m["y"]}));
  return moves;
}

TEST(CapsuleAnimation, StepCounts) {
  struct Case {
    // The counts fit one step per full 16 ms with a minimum of two: 47 gives 2, 48 gives 3 and 150
    // gives 9.
    uint64_t ms;
    uint32_t steps;
  } cases[] = {{0, 2}, {30, 2}, {47, 2}, {48, 3}, {150, 9}, {160, 10}};
  for (const auto& c : cases) EXPECT_EQ(position_animation_steps(c.ms), c.steps) << c.ms;
  // 150 ms in nine steps of about 16.7 ms, the first one at once.
  EXPECT_EQ(position_step_offset_ms(150, 1, 9), 0);
  // Step n starts at (n - 1) * 150 / 9, rounded: 16.67 becomes 17, and the ninth step falls at
  // 133, not at 150.
  EXPECT_EQ(position_step_offset_ms(150, 2, 9), 17);
  EXPECT_EQ(position_step_offset_ms(150, 4, 9), 50);
  EXPECT_EQ(position_step_offset_ms(150, 9, 9), 133);
}

TEST(CapsuleAnimation, EasedPointsAtTheWindowsScale) {
  PositionAnimation a{"capsule", 100, 200, 200, 100, 320, 240, 30};
  auto xy = [](platform::Point p) { return std::pair{p.x, p.y}; };
  // Halfway, e = 1 - 0.5^3. So x = (100 + 100 * 0.875) * 2 = 375 and y = (200 - 100 * 0.875) * 2 =
  // 225.
  EXPECT_EQ(xy(position_animation_point(a, 2.0, 1, 2)), std::pair(375, 225));  // e = 0.875
  EXPECT_EQ(xy(position_animation_point(a, 2.0, 2, 2)), std::pair(400, 200));
  // Coordinates outside the int32 range are clamped and NaN becomes 0, because converting either
  // one directly to an integer is undefined in C++.
  PositionAnimation wild{"capsule", 0, 0, 1e12, std::nan(""), 0, 0, 0};
  EXPECT_EQ(xy(position_animation_point(wild, 1.0, 2, 2)), std::pair(INT32_MAX, 0));
}

TEST(CapsuleAnimation, NineMovesEndingOnTheTargetWithoutTakingTheFocus) {
  TestHost host(desktop(1.5));
  auto pending = start(host, move_args(100, 100, 400.4, 300, 150));
  run_clock_until_done(host, *pending);
  ASSERT_TRUE(pending->result->ok()) << pending->result->error().dump();
  EXPECT_TRUE(pending->result->value().is_null());
  auto moves = capsule_moves(host);
  ASSERT_EQ(moves.size(), 9u) << moves.dump();
  // The target is scaled by 1.5 and rounded: 400.4 * 1.5 = 600.6 gives 601, and 300 * 1.5 gives
  // 450.
  EXPECT_EQ(moves.back(), json::array({601, 450}));
  for (size_t i = 1; i < moves.size(); ++i) EXPECT_GE(moves[i][0].get<int>(), moves[i - 1][0].get<int>());
  auto capsule = host.fake().state("capsule");
  EXPECT_TRUE(capsule->visible);
  EXPECT_TRUE(capsule->always_on_top);
  EXPECT_FALSE(capsule->focused);
  EXPECT_TRUE(host.fake().state("main")->focused);
  EXPECT_EQ(host.fake().monotonic_ms(), 133);
}

TEST(CapsuleAnimation, ANewerAnimationStopsTheOlderOne) {
  TestHost host(desktop(1.0));
  auto first = start(host, move_args(0, 0, 900, 900, 150));
  // Waits for the move at 0 ms before touching the clock, so that the 50 ms below are counted from
  // the animation's start.
  ASSERT_TRUE(pump_until(host, [&] { return capsule_moves(host).size() == 1; }));
  host.fake().advance(50);
  host.ui().run_pending();
  ASSERT_EQ(capsule_moves(host).size(), 4u);  // at 0, 17, 33 and 50 ms
  auto second = start(host, move_args(300, 300, 100, 80, 150));
  ASSERT_TRUE(pump_until(host, [&] { return capsule_moves(host).size() == 5; }));
  run_clock_until_done(host, *second);
  run_clock_until_done(host, *first);
  EXPECT_TRUE(first->result->ok());
  EXPECT_TRUE(second->result->ok());
  auto moves = capsule_moves(host);
  // Four moves of the first animation plus nine of the second. The superseded call is still
  // answered, and with success.
  EXPECT_EQ(moves.size(), 13u) << moves.dump();  // the first stopped after four steps
  EXPECT_EQ(moves.back(), json::array({100, 80}));
  EXPECT_EQ(host.fake().state("capsule")->frame.x, 100);
}

TEST(CapsuleAnimation, AMissingWindowMovesNothing) {
  TestHost host(desktop(1.0));
  auto r = host.call("animate_light_window_position",
                     {{"label", "nope"}, {"fromX", 0}, {"fromY", 0}, {"toX", 1}, {"toY", 1}, {"width", 1}, {"height", 1}, {"durationMs", 30}});
  EXPECT_EQ(r.error(), "Window 'nope' not found");
  EXPECT_TRUE(capsule_moves(host).empty());
}

}  // namespace
}  // namespace velnor::capsule
