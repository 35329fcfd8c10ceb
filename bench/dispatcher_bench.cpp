// Cost of the dispatcher for a typical UI-thread command: name lookup,
// argument reading and the reply.
#include <benchmark/benchmark.h>

#include "app/runtime.h"
#include "app/ui_thread.h"
#include "context/app_context.h"
#include "host.h"
#include "offline_host.h"
#include "platform/fake/fake_platform.h"

namespace {

using namespace velnor;

// The reply adds to answered when the result is an error, the opposite of the greet benchmark
// below, so a successful command leaves the count alone. It captures answered by reference and so
// has to run before this function returns.
void BM_DispatchUiCommand(benchmark::State& state) {
  platform::FakePlatform fake;
  bench::OfflineHost offline(fake.platform());
  Host& host = offline.host();
  // Built before the loop, so constructing the object is not timed.
  velnor::json payload = {{"label", "translation"}, {"r", 10}, {"g", 20}, {"b", 30}, {"a", 255}};
  size_t answered = 0;
  for (auto _ : state) {
    host.dispatcher().dispatch(commands::InvokeRequest{
        "set_acrylic_tint", payload, false, "main", [&](commands::CommandResult r) { answered += !r.ok(); }});
  }
  // Nothing checks the count; DoNotOptimize keeps the compiler from discarding it as unused.
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_DispatchUiCommand);

void BM_DispatchGreet(benchmark::State& state) {
  platform::FakePlatform fake;
  bench::OfflineHost offline(fake.platform());
  Host& host = offline.host();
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
