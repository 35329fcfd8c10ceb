// The Secret Service store against a real gnome-keyring. The keyring cases run
// only under tests/cli/secret_store_keyring.sh, which starts a private session
// bus and keyring (VELNOR_KEYRING_TEST=1); the unreachable case runs anywhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

#include "platform/linux/secret_store_libsecret.h"
#include "services/credential_service.h"
#include "test_env.h"

namespace velnor::platform {
namespace {

using velnor::testing::ScopedEnv;

bool keyring_session() {
  const char* flag = std::getenv("VELNOR_KEYRING_TEST");
  return flag && std::string(flag) == "1";
}

class LibsecretKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_session()) GTEST_SKIP() << "needs a private gnome-keyring: run tests/cli/secret_store_keyring.sh";
  }
  LibsecretStore store_;
};

TEST_F(LibsecretKeyringTest, KeepsEveryByteAndReplacesRemovesAndLists) {
  const std::string service = "velnor.test-a";
  const std::string binary("nul\0inside \xE2\x9C\x93", 15);
  struct Case {
    std::string account;
    std::string secret;
  };
  const Case cases[] = {{"plain", "hunter2"}, {"empty", ""}, {"binary", binary}, {"ext/x#1/fields::api key", "k"}};
  for (const auto& c : cases) ASSERT_TRUE(store_.set(service, c.account, c.secret).ok()) << c.account;
  for (const auto& c : cases) {
    auto got = store_.get(service, c.account);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_TRUE(got->has_value()) << c.account;
    EXPECT_EQ(**got, c.secret) << c.account;
  }
  ASSERT_TRUE(store_.set(service, "plain", "changed").ok());
  EXPECT_EQ(**store_.get(service, "plain"), "changed");
  auto listed = store_.accounts(service);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, (std::vector<std::string>{"binary", "empty", "ext/x#1/fields::api key", "plain"}));

  ASSERT_TRUE(store_.remove(service, "plain").ok());
  ASSERT_TRUE(store_.remove(service, "plain").ok());  // a missing entry counts as removed
  EXPECT_FALSE(store_.get(service, "plain")->has_value());
  EXPECT_EQ(store_.accounts(service)->size(), 3u);
}

TEST_F(LibsecretKeyringTest, ServicesDoNotSeeEachOther) {
  ASSERT_TRUE(store_.set("velnor.test-b", "same", "b").ok());
  ASSERT_TRUE(store_.set("velnor.test-c", "same", "c").ok());
  EXPECT_EQ(**store_.get("velnor.test-b", "same"), "b");
  ASSERT_TRUE(store_.remove("velnor.test-c", "same").ok());
  EXPECT_EQ(**store_.get("velnor.test-b", "same"), "b");
  EXPECT_TRUE(store_.accounts("velnor.test-c")->empty());
}

// The keyring daemon is replaced by a new one (as when it restarts during a
// session): the cached connection's session is gone, and calls go on.
TEST_F(LibsecretKeyringTest, KeepsWorkingAfterTheKeyringDaemonRestarts) {
  ASSERT_TRUE(store_.set("velnor.test-d", "before", "1").ok());
  ASSERT_EQ(std::system("printf pw | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1"), 0);
  auto stored = store_.set("velnor.test-d", "after", "2");
  ASSERT_TRUE(stored.ok()) << stored.error();
  auto read = store_.get("velnor.test-d", "after");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->value_or(""), "2");
  EXPECT_EQ(store_.get("velnor.test-d", "before")->value_or(""), "1");
}

// The whole path a page takes: the credentials service over the real store.
TEST_F(LibsecretKeyringTest, CredentialServiceRoundTripsThroughTheKeyring) {
  velnor::testing::TempProfile profile;
  velnor::testing::TestHost host;
  host.host().app().platform().secrets = &store_;
  services::CredentialService service(host.host().app());
  auto call = [&](const std::string& command, json args) {
    std::promise<commands::CommandResult> promise;
    auto answer = promise.get_future();
    service.handle(app::ShellCall{command, std::move(args), "main",
                                  [&](commands::CommandResult r) { promise.set_value(std::move(r)); }});
    return answer.get();
  };
  ASSERT_TRUE(call("set", {{"account", "extension/e/instances/e#1/fields::token"}, {"value", "tok"}}).ok());
  EXPECT_EQ(call("get_many", {{"accounts", {"extension/e/instances/e#1/fields::token"}}}).value(),
            (json{{"extension/e/instances/e#1/fields::token", "tok"}}));
  EXPECT_EQ(**store_.get(*services::credential_secret_service(), "extension/e/instances/e#1/fields::token"), "tok");
  ASSERT_TRUE(call("delete", {{"account", "extension/e/instances/e#1/fields::token"}}).ok());
  EXPECT_EQ(call("list", json::object()).value(), json::array());
}

TEST(LibsecretStoreTest, NoSessionBusIsAClearError) {
  if (keyring_session()) GTEST_SKIP() << "a session bus is running on purpose";
  // A bus address that leads nowhere, and no display to autolaunch one from.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velnor-no-bus");
  ScopedEnv display("DISPLAY", std::nullopt);
  LibsecretStore store;
  auto got = store.get("velnor.test", "a");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind(LibsecretStore::kUnavailablePrefix, 0), 0u) << got.error();
  auto set = store.set("velnor.test", "a", "secret-value");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().rfind(LibsecretStore::kUnavailablePrefix, 0), 0u) << set.error();
  EXPECT_EQ(set.error().find("secret-value"), std::string::npos);
}


// A keyring daemon started without its "login" collection (and no prompt to
// make one): reads find nothing, and a write says what the user can do.
TEST(LibsecretNoDefaultKeyringTest, WritesSayWhatToDoAndReadsFindNothing) {
  const char* flag = std::getenv("VELNOR_KEYRING_TEST");
  if (!flag || std::string(flag) != "no-login") GTEST_SKIP() << "run tests/cli/secret_store_keyring.sh";
  LibsecretStore store;
  auto stored = store.set("velnor.test-e", "a", "secret");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().rfind(LibsecretStore::kNoDefaultCollection, 0), 0u) << stored.error();
  auto read = store.get("velnor.test-e", "a");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(store.remove("velnor.test-e", "a").ok());
  EXPECT_TRUE(store.accounts("velnor.test-e")->empty());
}

}  // namespace
}  // namespace velnor::platform
