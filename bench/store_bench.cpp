// Cost of one store mutation as the web UI's store layer makes it through the
// host's store service (lock, read the revision and the keys to remember,
// write the envelope and the commit, unlock): from one window, and with three
// windows contending for the same file. Reported as medians per mutation.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <future>

#include "offline_host.h"
#include "platform/fake/fake_platform.h"
#include "services/store_service.h"

namespace {

using namespace velnor;

json call(services::StoreService& service, const std::string& command, json args, const std::string& window) {
  std::promise<commands::CommandResult> answer;
  auto future = answer.get_future();
  service.handle(app::ShellCall{command, std::move(args), window,
                                [&answer](commands::CommandResult r) { answer.set_value(std::move(r)); }});
  auto result = future.get();
  return result.ok() ? *result : json();
}

void mutate(services::StoreService& service, const json& rid, const std::string& window, const std::string& key,
            int64_t counter) {
  auto with_rid = [&](json args) {
    args["rid"] = rid;
    return args;
  };
  json token = call(service, "lock", with_rid(json::object()), window);
  json revision_raw = call(service, "get", with_rid({{"key", "__revision"}}), window)[0];
  const int64_t revision = (revision_raw.is_number_integer() ? revision_raw.get<int64_t>() : 0) + 1;
  for (const char* remembered : {key.c_str(), "__lastMutation", "__updatedAt"}) {
    call(service, "get", with_rid({{"key", remembered}}), window);
  }
  const std::string id = "settings.json:" + window + ":" + std::to_string(revision) + ":" + std::to_string(counter);
  json commit = {{"__velnorStoreMutation", 1}, {"keys", {key}}, {"mutationId", id}, {"revision", revision}};
  json envelope = {{"__velnorStoreEnvelope", 1}, {"deleted", false},       {"mutationId", id},
                   {"mutationKeys", {key}},      {"revision", revision}, {"value", counter}};
  call(service, "set", with_rid({{"key", key}, {"value", envelope}, {"lock", token}}), window);
  call(service, "set", with_rid({{"key", "__mutationCommit:" + id}, {"value", commit}, {"lock", token}}), window);
  call(service, "set", with_rid({{"key", "__revision"}, {"value", revision}, {"lock", token}}), window);
  call(service, "set", with_rid({{"key", "__lastMutation"}, {"value", commit}, {"lock", token}}), window);
  call(service, "set", with_rid({{"key", "__updatedAt"}, {"value", counter}, {"lock", token}}), window);
  call(service, "unlock", with_rid({{"token", token}}), window);
}

// One store service for every benchmark thread, on a profile of its own.
struct SharedStore {
  std::filesystem::path profile;
  platform::FakePlatform fake;
  std::unique_ptr<bench::OfflineHost> offline;
  store::StoreRegistry registry;
  std::unique_ptr<services::StoreService> service;
  json rid;

  SharedStore() {
    char pattern[] = "/tmp/velnor-store-bench-XXXXXX";
    profile = ::mkdtemp(pattern);
    ::setenv("LOCALAPPDATA", profile.c_str(), 1);
    offline = std::make_unique<bench::OfflineHost>(fake.platform(), 2, 1);
    service = std::make_unique<services::StoreService>(offline->host().app(), registry);
    rid = call(*service, "load", {{"path", "settings.json"}}, "main");
  }
  ~SharedStore() {
    service.reset();
    offline.reset();
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
  }
};

SharedStore* shared = nullptr;

void BM_StoreMutation(benchmark::State& state) {
  if (state.thread_index() == 0) shared = new SharedStore();  // the loop starts together
  const std::vector<std::string> windows = {"main", "translation", "light"};
  const std::string& window = windows[static_cast<size_t>(state.thread_index()) % windows.size()];
  const std::string key = window + ".setting";
  int64_t counter = 0;
  for (auto _ : state) mutate(*shared->service, shared->rid, window, key, ++counter);
  if (state.thread_index() == 0) {
    state.counters["revision"] = static_cast<double>(
        shared->registry.find(shared->rid.get<uint32_t>())->get("__revision").value_or(0).get<int64_t>());
    delete shared;  // the other threads have left the loop: it ends together
    shared = nullptr;
  }
}
// Three threads stand for three windows: the time per mutation is the wall
// time each window waits for one, lock contention included.
BENCHMARK(BM_StoreMutation)->Threads(1)->Threads(3)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
