// process_event for a drag session that carries its selected text (the
// common mouse path, no waits) on the platform double: filters, cleaning,
// snapshot, duplicate test and the capsule-trigger emission.
#include <benchmark/benchmark.h>

#include "hooks/capsule_hooks_config.h"
#include "hooks/hook_threads.h"
#include "hooks/pipeline/pipeline.h"
#include "offline_host.h"
#include "platform/fake/fake_platform.h"

namespace {

using namespace velnor;

void BM_ProcessEventSessionWithEvidence(benchmark::State& state) {
  auto fake = platform::FakePlatform::from_scenario(json{
      {"foreground", {{"pid", 4242}, {"exe", "editor"}, {"hwnd", 7}, {"title", "notes"}}},
      {"foreignWindows", json::array({{{"handle", 7}, {"pid", 4242}, {"exe", "editor"}, {"x", 0}, {"y", 0},
                                       {"width", 1000}, {"height", 1000}, {"title", "notes"}}})}});
  bench::OfflineHost host((*fake)->platform());
  hooks::set_hook_app_handle(host.host().app());
  hooks::store_capsule_hooks_config(hooks::CapsuleHooksConfig{});
  hooks::SelectionSession session;
  session.trigger = hooks::SessionTrigger::DragSelect;
  session.session_id = 1;
  session.has_text_selection_proof = true;
  session.cursor = session.release_cursor = {400, 200};
  session.anchor_cursor = {300, 200};
  session.source_hwnd = 7;
  session.source_pid = 4242;
  auto p = (*fake)->platform();
  uint64_t n = 0;
  for (auto _ : state) {
    session.text = "brave new world " + std::to_string(++n);  // never a duplicate
    hooks::process_event(p, session);
  }
}
// The target is on the median: repetitions report it beside the mean.
BENCHMARK(BM_ProcessEventSessionWithEvidence)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
