/*
 * Resizes windows whose sizes are given in logical pixels: the physical frame is read, divided by
 * the window's scale, and the new size is converted back for the platform call. Both resizers
 * start from the same snapshot; auto_resize_height takes it directly, while animate_window_size
 * has the UI thread take it and waits for the answer. The animation works out its whole list of
 * sizes first, then a worker posts them in order.
 */
#include "commands/window/window_sizing.h"

#include <future>

#include "commands/window/light_window.h"
#include "commands/window/window_lookup.h"

namespace velnor::window {
namespace {

// How long a worker waits for the UI thread to answer a window query.
constexpr std::chrono::seconds kUiQueryWait{10};

struct SizeSnapshot {
  bool found = false;
  double scale = 1.0;
  platform::Rect frame;
};

// An unknown window comes back with `found` false and the default scale 1.0, so callers test
// `found` before they use the frame.
SizeSnapshot snapshot(app::AppHandle& app, const std::string& label) {
  SizeSnapshot s;
  auto state = app.platform().windows->state(label);
  if (!state) return s;
  s.found = true;
  s.scale = window_scale(app, label);
  s.frame = state->frame;
  return s;
}

}  // namespace

Outcome<> auto_resize_height(app::AppHandle& app, const std::string& label, double to_height) {
  auto s = snapshot(app, label);
  if (!s.found) return fail(window_not_found(label));
  double logical_width = s.frame.width / s.scale;
  return app.platform().windows->set_size(label, logical_to_physical(logical_width, s.scale),
                                          logical_to_physical(to_height, s.scale));
}

uint32_t animation_steps(uint64_t duration_ms) {
  uint64_t q = duration_ms / 30;
  // 100 ms gives 100 / 30 = 3 steps, 200 ms gives 6, and 300 ms or more gives 10.
  if (q < 4) return 3;
  return static_cast<uint32_t>(std::min<uint64_t>(q, 10));
}

std::vector<LogicalSize> animation_sizes(LogicalSize start, LogicalSize target, uint32_t n) {
  std::vector<LogicalSize> sizes;
  for (uint32_t i = 1; i <= n; ++i) {
    double t = double(i) / double(n);
    // With n = 3 the factors are about 0.704, 0.963 and 1, so a width going from 100 to 200 passes
    // 170.4 and 196.3 before it lands on 200.
    double e = 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t);
    sizes.push_back({start.width + e * (target.width - start.width), start.height + e * (target.height - start.height)});
  }
  return sizes;
}

Outcome<> animate_window_size(app::AppHandle& app, const std::string& label, double to_width, double to_height,
                              uint64_t duration_ms) {
  auto s = app.ui().run_sync([&app, label] { return snapshot(app, label); }, kUiQueryWait);
  if (!s) return fail("window query for " + label + " was not answered by the UI thread");
  if (!s->found) return fail(window_not_found(label));
  LogicalSize start{s->frame.width / s->scale, s->frame.height / s->scale};
  auto sizes = animation_sizes(start, {to_width, to_height}, animation_steps(duration_ms));
  // The scale that turned the frame into `start` also converts every step back, so the whole
  // animation uses one scale.
  double scale = s->scale;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  app.runtime().spawn_blocking([&app, label, sizes, scale, done] {
    for (const auto& size : sizes) {
      int32_t w = logical_to_physical(size.width, scale), h = logical_to_physical(size.height, scale);
      // A step the window refuses is skipped; the next one still goes out.
      app.ui().post([&app, label, w, h] { (void)app.platform().windows->set_size(label, w, h); });
    }
    done->set_value();
  });
  try {
    finished.get();
  } catch (const std::exception& e) {
    return fail(std::string("animation task failed: ") + e.what());
  }
  return ok_status();
}

}  // namespace velnor::window
