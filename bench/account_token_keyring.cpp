// account_secure_token_get through the dispatcher against the desktop's
// keyring, beside the raw SecretStore::get of the same entry in the same
// run: 1,000 calls each, interleaved, then the medians, the p99 and their
// ratio. Needs a Secret Service (run it through bench/account_token_keyring.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "commands/account/account_secure_store.h"
#include "offline_host.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/secret_store_libsecret.h"

namespace {

using namespace velnor;
using Clock = std::chrono::steady_clock;

// Sorts its own copy, so the caller's samples keep their round order. The index is p times the
// count, cut to a whole number and capped at the last element: with 1,000 values 0.5 reads index
// 500 and 0.99 reads index 990. The vector must not be empty.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::stoi(argv[1]) : 1000;
  platform::LibsecretStore keyring;
  platform::FakePlatform fake;
  platform::Platform platform = fake.platform();
  // Replaced before the host takes the platform, so that the command reads the same keyring as the
  // raw calls.
  platform.secrets = &keyring;
  bench::OfflineHost offline(platform, 2, 2);
  const std::string ns = "direct:" + std::string(64, 'b');
  // The entry's user is the session token's prefix plus the namespace. The command gets only the
  // namespace in its payload, so both parts must match what it looks up.
  const std::string user = std::string(commands::account::kSessionToken.user_prefix) + ns;
  if (auto stored = keyring.set(commands::account::kAccountSecretService, user, "bench-token"); !stored) {
    std::fprintf(stderr, "keyring: %s\n", stored.error().c_str());
    return 1;
  }
  json payload = {{"namespace", ns}};
  // Blocks until the callback has answered, which also keeps the captured promise alive for as
  // long as the callback needs it.
  auto through_dispatcher = [&] {
    std::promise<commands::CommandResult> answered;
    auto future = answered.get_future();
    offline.host().dispatcher().dispatch(commands::InvokeRequest{
        "account_secure_token_get", payload, false, "main",
        [&answered](commands::CommandResult r) { answered.set_value(std::move(r)); }});
    return future.get();
  };
  std::vector<double> raw_ms, dispatched_ms;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    auto raw = keyring.get(commands::account::kAccountSecretService, user);
    auto t1 = Clock::now();
    auto dispatched = through_dispatcher();
    auto t2 = Clock::now();
    // A raw read can fail or find no entry, hence the two tests. The dispatched value must also
    // equal the stored token.
    if (!raw || !*raw || !dispatched || dispatched.value() != json("bench-token")) {
      std::fprintf(stderr, "round %d: a read failed\n", i);
      return 1;
    }
    raw_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    dispatched_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  (void)keyring.remove(commands::account::kAccountSecretService, user);
  // The ratio printed below divides these two medians: 0.6 ms over 0.5 ms gives 1.2.
  double raw_median = percentile(raw_ms, 0.5), dispatched_median = percentile(dispatched_ms, 0.5);
  std::printf("rounds %d\n", rounds);
  std::printf("raw SecretStore::get        median %.3f ms  p99 %.3f ms\n", raw_median, percentile(raw_ms, 0.99));
  std::printf("account_secure_token_get    median %.3f ms  p99 %.3f ms\n", dispatched_median, percentile(dispatched_ms, 0.99));
  std::printf("median ratio dispatcher/raw %.3f (target <= 1.2), dispatcher p99 target <= 10 ms\n", dispatched_median / raw_median);
  return 0;
}
