// Issue plus consume of one single-use proof while 4,095 others are live.
#include <benchmark/benchmark.h>

#include "commands/bus/command_bus.h"

namespace {

using velnor::bus::CommandBusAuthState;

// The 4,095 proofs are issued before the timed loop. An iteration then consumes the proof it has
// just issued, so the live set does not grow with the iteration count.
void BM_IssueAndConsumeSenderProof(benchmark::State& state) {
  CommandBusAuthState auth;
  uint64_t now = 1'700'000'000'000;
  for (int i = 0; i < 4095; ++i) auth.sender_proofs.issue(now, {"main", "translation", "r" + std::to_string(i)});
  std::optional<std::string> request_id = "req";
  for (auto _ : state) {
    ++now;
    std::string proof = auth.sender_proofs.issue(now, {"main", "translation", request_id});
    // The window names come in the reverse of the order used at issue: translation first, then
    // main.
    bool ok = velnor::bus::consume_sender_proof(auth, now, "translation", "main", proof, request_id);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_IssueAndConsumeSenderProof);

void BM_IssueAndConsumeRequestProof(benchmark::State& state) {
  CommandBusAuthState auth;
  uint64_t now = 1'700'000'000'000;
  for (int i = 0; i < 4095; ++i) velnor::bus::issue_request_proof(auth, now, "main", "r" + std::to_string(i), "x.y");
  for (auto _ : state) {
    ++now;
    std::string proof = velnor::bus::issue_request_proof(auth, now, "main", "req", "x.y");
    // Repeats the window, request id and command given at issue, along with the new proof.
    bool ok = velnor::bus::consume_request_proof(auth, now, "main", "req", "x.y", proof);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_IssueAndConsumeRequestProof);

}  // namespace
