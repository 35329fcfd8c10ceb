// The mutation lock of a store file, shared by every window through the store
// service: request order, leases, and the refusal of a late holder's writes.
#include "store/mutation_lock.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "services/store_service.h"
#include "shell_call_helper.h"
#include "test_env.h"
#include "test_files.h"

namespace velnor::store {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A clock and timer queue moved by hand, so lease limits can be tested to the millisecond without
// sleeping. Both functions it hands out capture this object's address, so it must stay in place
// and outlive the lock; the test declares it first for that reason.
struct ManualTime {
  steady_clock::time_point now{};
  std::vector<std::pair<steady_clock::time_point, std::function<void()>>> timers;

  DelayScheduler scheduler() {
    // The due time is fixed when the task is scheduled, counted from the manual clock at that
    // moment.
    return [this](milliseconds delay, std::function<void()> task) { timers.emplace_back(now + delay, std::move(task)); };
  }
  MutationLock::Clock clock() {
    return [this] { return now; };
  }
  void advance(milliseconds by) {
    now += by;
    // The list is moved out before any task runs, because a task may schedule another timer, and
    // growing the vector during the loop would invalidate its iterators. A timer added by a task
    // waits for the next advance, even if already due. Tasks run in the order they were added, not
    // by due time.
    auto due = std::move(timers);
    timers.clear();
    for (auto& [at, task] : due) {
      if (at <= now) {
        task();
      } else {
        timers.emplace_back(at, std::move(task));
      }
    }
  }
};

// Leases last 3000 milliseconds: at 2999 the first holder still has the lock, and one millisecond
// later it passes to the next in line.
TEST(StoreMutationLock, GrantsInRequestOrderAndTakesBackAnExpiredLease) {
  ManualTime time;
  auto lock = std::make_shared<MutationLock>("settings.json", milliseconds(3000), time.scheduler(), time.clock());
  std::vector<std::string> granted;
  auto record = [&](const std::string& token) { granted.push_back(token); };
  lock->acquire("light", record);
  lock->acquire("main", record);
  lock->acquire("translation", record);
  // The first request is granted inside acquire, while the other two wait. Their callbacks run
  // only when the lock is handed on.
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_TRUE(lock->holds(granted[0]));

  time.advance(milliseconds(2999));
  EXPECT_EQ(granted.size(), 1u);
  time.advance(milliseconds(1));  // the light window never gave it back
  ASSERT_EQ(granted.size(), 2u);
  EXPECT_FALSE(lock->holds(granted[0]));
  // Releasing with an expired token returns false and must not free the lock, which main holds by
  // now.
  EXPECT_FALSE(lock->release(granted[0]));
  EXPECT_EQ(granted[1].rfind("main#", 0), 0u);

  // The release itself grants the next request, so translation has its token before the clock
  // moves again.
  EXPECT_TRUE(lock->release(granted[1]));
  ASSERT_EQ(granted.size(), 3u);
  EXPECT_EQ(granted[2].rfind("translation#", 0), 0u);

  // Past its lease with nobody waiting, a holder keeps the lock until someone asks.
  time.advance(milliseconds(5000));
  EXPECT_TRUE(lock->holds(granted[2]));
  // The lease ran out earlier, so this request takes the lock at once, without another advance.
  lock->acquire("main", record);
  ASSERT_EQ(granted.size(), 4u);
  EXPECT_FALSE(lock->holds(granted[2]));
  // A window that asks again gets a new token, otherwise its expired one would become valid once
  // more.
  EXPECT_NE(granted[3], granted[1]);
}

class StoreServiceLock : public ::testing::Test {
 protected:
  testing::TempProfile profile;
  testing::TestHost t;
  StoreRegistry registry;

  // Reports a failure without ending the test and returns a null value in its place, so the caller
  // can go on.
  static json ok(services::StoreService& service, const std::string& command, json args, const std::string& window) {
    auto result = testing::call_service(service, command, std::move(args), {}, window);
    EXPECT_TRUE(result.ok()) << command << ": " << (result.ok() ? "" : result.error().dump());
    return result.ok() ? *result : json();
  }
};

// One mutation as the web UI's store layer makes it.
void mutate(services::StoreService& service, const json& rid, const std::string& window, const std::string& key, int value) {
  auto call = [&](const std::string& command, json args) {
    args["rid"] = rid;
    auto result = testing::call_service(service, command, std::move(args), {}, window);
    EXPECT_TRUE(result.ok()) << command;
    return result.ok() ? *result : json();
  };
  // The lock comes before the revision is read. Without it two windows could read the same number
  // and both write the same next revision.
  json token = call("lock", json::object());
  json revision = call("get", {{"key", "__revision"}})[0];
  // A missing __revision reads as null and counts as 0, so the first mutation gets revision 1.
  int next = (revision.is_number_integer() ? revision.get<int>() : 0) + 1;
  std::string id = "settings.json:" + window + ":" + std::to_string(next);
  json commit = {{"__velnorStoreMutation", 1}, {"keys", {key}}, {"mutationId", id}, {"revision", next}};
  call("set", {{"key", key}, {"value", {{"value", value}, {"revision", next}}}, {"lock", token}});
  call("set", {{"key", "__mutationCommit:" + id}, {"value", commit}, {"lock", token}});
  call("set", {{"key", "__revision"}, {"value", next}, {"lock", token}});
  call("set", {{"key", "__lastMutation"}, {"value", commit}, {"lock", token}});
  // True means the token was still valid at the end, so no lease ran out during the mutation.
  EXPECT_EQ(call("unlock", {{"token", token}}), json(true));
}

// Three threads make 100 mutations each, so the revision must end at 3 * 100 = 300.
TEST_F(StoreServiceLock, OrdersTheMutationsOfEveryWindow) {
  services::StoreService service(t.host().app(), registry);
  json rid = ok(service, "load", {{"path", "settings.json"}}, "main");
  const std::vector<std::string> windows = {"main", "translation", "light"};
  std::vector<std::thread> writers;
  for (const auto& window : windows) {
    writers.emplace_back([&, window] {
      for (int i = 0; i < 100; ++i) mutate(service, rid, window, window + ".key", i);
    });
  }
  for (auto& w : writers) w.join();

  auto store = registry.find(rid.get<uint32_t>());
  json file = store->snapshot();
  EXPECT_EQ(file["__revision"], json(300));
  std::set<int> revisions;
  // Each commit record has its own key, and the set drops equal revisions. A size of 300 therefore
  // proves that no number was used twice, which the final revision alone would not show.
  for (const auto& [key, value] : file.items()) {
    if (key.rfind("__mutationCommit:", 0) == 0) revisions.insert(value["revision"].get<int>());
  }
  EXPECT_EQ(revisions.size(), 300u);
  // The last value each thread writes is 99, so a lower one would mean a lost or reordered write.
  for (const auto& window : windows) EXPECT_EQ(file[window + ".key"]["value"], json(99));
}

TEST_F(StoreServiceLock, AHolderThatWentAwayBlocksTheOthersAtMostItsLease) {
  // This lease runs on the real clock, so it is short enough to wait out.
  services::StoreService service(t.host().app(), registry, milliseconds(300));
  json rid = ok(service, "load", {{"path", "settings.json"}}, "main");
  ok(service, "set", {{"rid", rid}, {"key", "k"}, {"value", 0}}, "main");
  ok(service, "save", {{"rid", rid}}, "main");
  // The light window starts a mutation, and its page reloads before it ends.
  json stale = ok(service, "lock", {{"rid", rid}}, "light");
  ok(service, "set", {{"rid", rid}, {"key", "k"}, {"value", 1}, {"lock", stale}}, "light");
  ok(service, "set", {{"rid", rid}, {"key", "fresh"}, {"value", 1}, {"lock", stale}}, "light");
  // Saved meanwhile (another window's flush, the program leaving): the file holds no half mutation.
  ok(service, "save", {{"rid", rid}}, "main");
  const auto file = profile.root() / "config" / "settings.json";
  EXPECT_EQ(json::parse(testing::read_file(file)), json({{"k", 0}}));

  const auto asked = steady_clock::now();
  json token = ok(service, "lock", {{"rid", rid}}, "main");
  // The lease started before the two writes and the save, which use up part of the 300
  // milliseconds. The limit of 250 leaves room for that.
  EXPECT_GE(steady_clock::now() - asked, milliseconds(250));
  EXPECT_NE(token, stale);
  // Undoing covers both kinds of write: k goes back to its old value 0, and fresh, which did not
  // exist before, disappears.
  EXPECT_EQ(registry.find(rid.get<uint32_t>())->snapshot(), json({{"k", 0}}));  // its writes are undone

  // The refusal is an error, not a silent skip, so the late window learns that its mutation did
  // not happen.
  auto late = testing::call_service(service, "set", {{"rid", rid}, {"key", "k"}, {"value", 1}, {"lock", stale}}, {}, "light");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), json("the mutation lock of settings.json was taken back after its lease"));
  // A late unlock answers false and leaves main's lock alone: the next write with main's token
  // still succeeds.
  EXPECT_EQ(ok(service, "unlock", {{"rid", rid}, {"token", stale}}, "light"), json(false));
  ok(service, "set", {{"rid", rid}, {"key", "k"}, {"value", 2}, {"lock", token}}, "main");
  EXPECT_EQ(ok(service, "unlock", {{"rid", rid}, {"token", token}}, "main"), json(true));
  EXPECT_EQ(registry.find(rid.get<uint32_t>())->get("k"), json(2));
  ok(service, "save", {{"rid", rid}}, "main");
  EXPECT_EQ(json::parse(testing::read_file(file)), json({{"k", 2}}));
}

}  // namespace
}  // namespace velnor::store
