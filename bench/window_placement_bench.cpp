// Cost of placing the translation panel near the cursor: the arithmetic
// alone, and the whole command through the dispatcher on the platform double
// (lifecycle write, placement, show, frame fix-up, focus).
#include <benchmark/benchmark.h>

#include "app/runtime.h"
#include "app/ui_thread.h"
#include "commands/window/panel_placement.h"
#include "context/app_context.h"
#include "host.h"
#include "platform/fake/fake_platform.h"

namespace {

using namespace velnor;

class NullEvents final : public app::EventSink {
 public:
  Outcome<> emit(const std::optional<std::string>&, const std::string&, const velnor::json&) override {
    return ok_status();
  }
};

class NullExit final : public app::ExitControl {
 public:
  void exit(int) override {}
  void restart() override {}
};

void BM_PlacePanel(benchmark::State& state) {
  const platform::Monitor monitor{{0, 0, 2880, 1800}, {0, 0, 2880, 1680}, 1.5};
  window::PanelPlacementRequest request{{2850, 1650}};
  int32_t sum = 0;
  for (auto _ : state) {
    request.cursor.x = (request.cursor.x + 37) % 2880;
    auto placed = window::place_panel(request, monitor, std::pair(600, 900));
    sum += placed.physical.x;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PlacePanel);

void BM_ShowTranslationNearCursorOnTheDouble(benchmark::State& state) {
  auto fake = platform::FakePlatform::from_scenario(json::parse(
                                                        R"({"monitors":[{"x":0,"y":0,"width":2880,"height":1800,
                        "workArea":{"x":0,"y":0,"width":2880,"height":1680},"scale":1.5}]})"))
                  .value();
  app::Runtime runtime(1, 1);
  app::QueueUiThread ui;
  NullEvents events;
  NullExit exit_control;
  auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
  HostParts parts{context, fake->platform(), &ui, &runtime, &events, &exit_control};
  Host host(parts, std::make_shared<RuntimeLogState>(LogLevelRecord{}), *media::ExtensionAudioMediaState::create());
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
  if (answered != static_cast<size_t>(state.iterations())) state.SkipWithError("a show failed");
}
BENCHMARK(BM_ShowTranslationNearCursorOnTheDouble);

}  // namespace
