/*
 * Glides a window to a new position in timed steps while the calling thread waits. The command
 * first takes a new generation number, looks the window up on the UI thread and then starts
 * `run_step`. Each step schedules its successor on the platform clock and posts its own move to
 * the UI thread. The shared job carries a promise that is fulfilled by the last move, or by the
 * first step that finds a newer generation, and this releases the waiting caller.
 */
#include "commands/capsule/animate_position.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>

#include "commands/command_handlers.h"
#include "commands/window/light_window.h"
#include "commands/window/window_lookup.h"
#include "logging/logging.h"

namespace velnor::capsule {
namespace {

// How long the command waits for the UI thread to answer the window lookup.
constexpr std::chrono::seconds kUiQueryWait{10};

// Every call takes the next value; a job keeps moving only while it holds the newest.
std::atomic<uint64_t> g_animation_generation{0};

// Clock and UI callbacks share ownership of the job, so it lives until the last of them is done.
// `app` is a plain pointer and must outlive them. A chain ends either superseded or at its last
// step, so `finished` is set once; a second `set_value` would throw.
struct AnimationJob {
  app::AppHandle* app;
  PositionAnimation animation;
  double scale;
  uint32_t steps;
  uint64_t generation;
  std::promise<void> finished;
};

// The counter is not kept per label, so an animation of one window also ends that of another.
bool superseded(const AnimationJob& job) { return g_animation_generation.load() != job.generation; }

void move_window(app::AppHandle& app, const std::string& label, platform::Point p) {
  auto& windows = *app.platform().windows;
  auto state = windows.state(label);
  // If the window disappears midway, the remaining steps do nothing, yet the chain runs on and the
  // caller still gets its answer.
  if (!state) return;
  // A refused move is skipped: the next step still goes out.
  if (!state->always_on_top) (void)windows.set_always_on_top(label, true);
  (void)windows.set_position(label, p);
  // Showing comes after the move, so a hidden window appears at its new place.
  if (!state->visible) (void)windows.show(label, false);
}

void run_step(const std::shared_ptr<AnimationJob>& job, uint32_t v) {
  if (superseded(*job)) {
    job->finished.set_value();
    return;
  }
  auto point = position_animation_point(job->animation, job->scale, v, job->steps);
  bool last = v == job->steps;
  // The delay is a difference of rounded offsets, so rounding errors do not add up. For 100 ms in
  // 6 steps the offsets 0, 17, 33, 50 give delays of 17, 16 and 17 ms.
  if (!last) {
    // Scheduled before the move is posted, so whoever drives the clock sees the next step at once.
    int64_t delay = position_step_offset_ms(job->animation.duration_ms, v + 1, job->steps) -
                    position_step_offset_ms(job->animation.duration_ms, v, job->steps);
    job->app->platform().clock->call_after(delay, [job, v] { run_step(job, v + 1); });
  }
  job->app->ui().post([job, point, last] {
    move_window(*job->app, job->animation.label, point);
    // Fulfilled inside the posted closure, so the caller resumes after the final move and not
    // merely after it was queued.
    if (last) job->finished.set_value();
  });
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

void log_animation(const PositionAnimation& a, double scale) {
  // Checked first so that the long text is not built when debug logging is off.
  if (!log::enabled(log::Level::Debug, kCapsuleLogTarget)) return;
  auto physical = [scale](double v) { return std::to_string(window::logical_to_physical(v, scale)); };
  log::debug(kCapsuleLogTarget,
             "[light-window-anim] label=" + a.label + " scale=" + fixed(scale, 3) + " logical_from=(" +
                 fixed(a.from_x, 1) + "," + fixed(a.from_y, 1) + ") logical_to=(" + fixed(a.to_x, 1) + "," +
                 fixed(a.to_y, 1) + ") logical_size=" + fixed(a.width, 1) + "x" + fixed(a.height, 1) +
                 " physical_from=(" + physical(a.from_x) + "," + physical(a.from_y) + ") physical_to=(" +
                 physical(a.to_x) + "," + physical(a.to_y) + ") duration_ms=" + std::to_string(a.duration_ms));
}

}  // namespace

uint32_t position_animation_steps(uint64_t duration_ms) {
  uint64_t n = duration_ms / 16;
  // Durations of 0 to 47 ms give 2 steps, 48 ms gives 3 and 160 ms gives 10.
  return n >= 3 ? static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX)) : 2;
}

// `v` must be at least 1, since `v - 1` is unsigned and would wrap. The last step falls one delay
// before the full duration: step 6 of 6 over 100 ms comes at 83 ms.
int64_t position_step_offset_ms(uint64_t duration_ms, uint32_t v, uint32_t n) {
  return std::llround(double(v - 1) * double(duration_ms) / double(n));
}

platform::Point position_animation_point(const PositionAnimation& a, double scale, uint32_t v, uint32_t n) {
  double p = double(v) / double(n);
  // Most of the distance is covered early. Step 1 of 10 is already 27.1% of the way, so a glide
  // from 100 to 200 begins at 127.1 logical pixels; at the last step the factor is exactly 1.
  double e = 1.0 - std::pow(1.0 - p, 3);
  // logical_to_physical saturates to 32 bits and turns a non-number into 0.
  return {window::logical_to_physical(a.from_x + (a.to_x - a.from_x) * e, scale),
          window::logical_to_physical(a.from_y + (a.to_y - a.from_y) * e, scale)};
}

Outcome<> animate_light_window_position(app::AppHandle& app, const PositionAnimation& animation) {
  // Taken before the lookup, so a call that then fails has already stopped the running animation.
  uint64_t generation = ++g_animation_generation;
  auto found = app.ui().run_sync(
      [&app, label = animation.label]() -> Result<double> {
        if (!app.platform().windows->exists(label)) return fail(window::window_not_found(label));
        if (auto handle = app.platform().windows->native_handle(label); !handle) return fail(handle.error());
        return window::window_scale(app, label);
      },
      kUiQueryWait);
  // The outer result tells whether the UI thread answered, the inner one whether the lookup
  // succeeded.
  if (!found) return fail("window query for " + animation.label + " was not answered by the UI thread");
  if (!*found) return fail(found->error());
  double scale = found->value();
  log_animation(animation, scale);
  // The scale is read once and kept in the job, so all steps convert with the same factor.
  auto job = std::make_shared<AnimationJob>(
      AnimationJob{&app, animation, scale, position_animation_steps(animation.duration_ms), generation, {}});
  auto finished = job->finished.get_future();
  // Step 1 runs directly on this thread; later steps are started by clock callbacks.
  run_step(job, 1);
  try {
    finished.get();
  } catch (const std::exception& e) {
    return fail(std::string("animation task failed: ") + e.what());
  }
  return ok_status();
}

}  // namespace velnor::capsule

namespace velnor::commands {

void register_capsule_animation_commands(HandlerTable& table) {
  table.bind("animate_light_window_position", [](CommandCall& call) -> CommandResult {
    // The values fill the struct by position, so they must follow its field order; two swapped
    // doubles would still compile.
    capsule::PositionAnimation a{call.get<std::string>("label"), call.get<double>("fromX"), call.get<double>("fromY"),
                                 call.get<double>("toX"),        call.get<double>("toY"),   call.get<double>("width"),
                                 call.get<double>("height"),     call.get<uint64_t>("durationMs")};
    auto done = capsule::animate_light_window_position(call.app, a);
    if (!done) return error(done.error());
    return json(nullptr);
  });
}

}  // namespace velnor::commands
