// Cost of the dispatcher for a typical UI-thread command: name lookup,
// argument reading and the reply.
#include <benchmark/benchmark.h>

#include "app/runtime.h"
#include "app/ui_thread.h"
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

void BM_DispatchUiCommand(benchmark::State& state) {
  platform::FakePlatform fake;
  app::Runtime runtime(1, 1);
  app::QueueUiThread ui;
  NullEvents events;
  NullExit exit_control;
  auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
  HostParts parts{context, fake.platform(), &ui, &runtime, &events, &exit_control};
  Host host(parts, std::make_shared<RuntimeLogState>(LogLevelRecord{}), *media::ExtensionAudioMediaState::create());
  velnor::json payload = {{"label", "translation"}, {"r", 10}, {"g", 20}, {"b", 30}, {"a", 255}};
  size_t answered = 0;
  for (auto _ : state) {
    host.dispatcher().dispatch(commands::InvokeRequest{
        "set_acrylic_tint", payload, false, "main", [&](commands::CommandResult r) { answered += !r.ok(); }});
  }
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_DispatchUiCommand);

void BM_DispatchGreet(benchmark::State& state) {
  platform::FakePlatform fake;
  app::Runtime runtime(1, 1);
  app::QueueUiThread ui;
  NullEvents events;
  NullExit exit_control;
  auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
  HostParts parts{context, fake.platform(), &ui, &runtime, &events, &exit_control};
  Host host(parts, std::make_shared<RuntimeLogState>(LogLevelRecord{}), *media::ExtensionAudioMediaState::create());
  velnor::json payload = {{"name", "bench"}};
  size_t answered = 0;
  for (auto _ : state) {
    host.dispatcher().dispatch(
        commands::InvokeRequest{"greet", payload, false, "main", [&](commands::CommandResult r) { answered += r.ok(); }});
  }
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_DispatchGreet);

}  // namespace
