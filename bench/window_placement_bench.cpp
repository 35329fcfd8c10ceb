// Cost of placing the translation panel near the cursor: the arithmetic
// alone, and the whole command through the dispatcher on the platform double
// (lifecycle write, placement, show, frame fix-up, focus).
#include <benchmark/benchmark.h>

#include "app/runtime.h"
#include "app/ui_thread.h"
#include "commands/window/panel_placement.h"
#include "context/app_context.h"
#include "host.h"
#include "offline_host.h"
#include "platform/fake/fake_platform.h"

namespace {

using namespace velnor;

// The cursor advances 37 pixels per round and wraps at 2880, so from 2850 the first round uses 7;
// as 37 and 2880 share no factor, 2880 rounds visit each column once, near both side edges and
// between them.
void BM_PlacePanel(benchmark::State& state) {
  const platform::Monitor monitor{{0, 0, 2880, 1800}, {0, 0, 2880, 1680}, 1.5};
  window::PanelPlacementRequest request{{2850, 1650}};
  int32_t sum = 0;
  for (auto _ : state) {
    request.cursor.x = (request.cursor.x + 37) % 2880;
    auto placed = window::place_panel(request, monitor, std::pair(600, 900));
    sum += placed.physical.x;
  }
  // The sum makes the result of each placement count, so the compiler cannot drop the calls as
  // dead code.
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PlacePanel);

void BM_ShowTranslationNearCursorOnTheDouble(benchmark::State& state) {
  auto fake = platform::FakePlatform::from_scenario(json::parse(
                                                        R"({"monitors":[{"x":0,"y":0,"width":2880,"height":1800,
                        "workArea":{"x":0,"y":0,"width":2880,"height":1680},"scale":1.5}]})"))
                  .value();
  // The host works on the platform taken from `fake`, so `fake` is declared first and destroyed
  // last.
  bench::OfflineHost offline(fake->platform());
  Host& host = offline.host();
  size_t answered = 0;
  int32_t x = 0;
  for (auto _ : state) {
    x = (x + 37) % 2880;
    host.dispatcher().dispatch(commands::InvokeRequest{"show_translation_near_cursor",
                                                       {{"x", x}, {"y", 1650}, {"openIntent", "explicitOpen"}},
                                                       false,
                                                       "main",
                                                       [&](commands::CommandResult r) { answered += r.ok(); }});
  }
  // The answers add 1 per successful show, so a single failure leaves the total short and marks
  // the run as failed. Checking after the loop keeps the comparison out of the timing.
  if (answered != static_cast<size_t>(state.iterations())) state.SkipWithError("a show failed");
}
BENCHMARK(BM_ShowTranslationNearCursorOnTheDouble);

}  // namespace
