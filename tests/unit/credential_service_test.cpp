// The "credentials" shell service over the platform double's credential store:
// commands, the main-window check, argument errors and an unreachable store.
#include <gtest/gtest.h>

#include <future>

#include "services/credential_service.h"
#include "test_env.h"

namespace velnor::services {
namespace {

using velnor::testing::TempProfile;
using velnor::testing::TestHost;

// Drives the credential service by handing it shell calls directly, with the test host's fake
// secret store in place of the desktop one. `call` turns the callback answer into a return value,
// and `ok` and `err` unwrap the result or the error text, recording a test failure when the
// outcome is the other one. The tests reach the same fake store through `store()` to seed entries,
// take the store away, make a write fail or check what was left behind.
class CredentialServiceTest : public ::testing::Test {
 protected:
  commands::CommandResult call(const std::string& command, json args, const std::string& caller = "main") {
    // The callback shares ownership of the promise, so the promise lives as long as the callback
    // does. Sharing also keeps the lambda copyable, which a promise moved into it would prevent.
    auto promise = std::make_shared<std::promise<commands::CommandResult>>();
    auto answer = promise->get_future();
    service_->handle(app::ShellCall{command, std::move(args), caller,
                                    [promise](commands::CommandResult r) { promise->set_value(std::move(r)); }});
    // Blocks until the service answers, whichever thread that happens on. A command that never
    // answered would hang the test here.
    return answer.get();
  }
  json ok(const std::string& command, json args = json::object()) {
    auto r = call(command, std::move(args));
    EXPECT_TRUE(r.ok()) << command << ": " << (r.ok() ? "" : r.error().dump());
    // A failed call yields null json, which is also what reading a missing account gives; the
    // EXPECT above is what tells the two apart.
    return r.ok() ? r.value() : json();
  }
  std::string err(const std::string& command, json args, const std::string& caller = "main") {
    auto r = call(command, std::move(args), caller);
    EXPECT_FALSE(r.ok()) << command;
    // Errors must be plain json strings, as `get<std::string>` throws on any other type.
    return r.ok() ? "" : r.error().get<std::string>();
  }
  platform::FakeSecretStore& store() { return host_.fake().secrets(); }

  // Declared first so that the profile is in place before the host and the service are built, and
  // is destroyed after them.
  TempProfile profile_;
  TestHost host_;
  std::shared_ptr<CredentialService> service_ = std::make_shared<CredentialService>(host_.host().app());
};

TEST_F(CredentialServiceTest, StoresReadsListsAndDeletesUnderItsOwnService) {
  // Another service's entry in the same store. It must not show up in `list`, and it is one of the
  // two entries counted at the end.
  store().seed("velnor.account", "token", "not ours");
  // A missing account is a successful null, not an error.
  EXPECT_EQ(ok("get", {{"account", "ext/a::apiKey"}}), json(nullptr));
  EXPECT_EQ(ok("set", {{"account", "ext/a::apiKey"}, {"value", "s3cr\xC3\xA9t"}}), json(nullptr));
  // An empty value is a real entry: `get_many` below returns "" for it but null for `ext/a::none`.
  EXPECT_EQ(ok("set", {{"account", "ext/a::empty"}, {"value", ""}}), json(nullptr));
  EXPECT_EQ(ok("get", {{"account", "ext/a::apiKey"}}), json("s3cr\xC3\xA9t"));
  EXPECT_EQ(ok("set", {{"account", "ext/a::apiKey"}, {"value", "second"}}), json(nullptr));
  EXPECT_EQ(ok("get_many", {{"accounts", {"ext/a::apiKey", "ext/a::empty", "ext/a::none"}}}),
            (json{{"ext/a::apiKey", "second"}, {"ext/a::empty", ""}, {"ext/a::none", nullptr}}));
  EXPECT_EQ(ok("list"), (json{"ext/a::apiKey", "ext/a::empty"}));  // the account token is not listed

  EXPECT_EQ(ok("delete", {{"account", "ext/a::apiKey"}}), json(nullptr));
  EXPECT_EQ(ok("delete", {{"account", "ext/a::apiKey"}}), json(nullptr));  // already gone: still deleted
  EXPECT_EQ(ok("get", {{"account", "ext/a::apiKey"}}), json(nullptr));
  EXPECT_EQ(ok("list"), (json{"ext/a::empty"}));
  auto entries = store().entries();
  // Left over are the seeded token and `ext/a::empty`.
  EXPECT_EQ(entries.size(), 2u);  // the account token is untouched
}

TEST_F(CredentialServiceTest, EachProfileSeesOnlyItsOwnEntries) {
  ok("set", {{"account", "ext/a::apiKey"}, {"value", "first profile"}});
  {
    // The service object stays the same while the profile changes under it, so the profile must be
    // looked up on each call and not remembered from construction.
    TempProfile second;  // another LOCALAPPDATA, same desktop credential store
    EXPECT_EQ(ok("list"), json::array());
    EXPECT_EQ(ok("get", {{"account", "ext/a::apiKey"}}), json(nullptr));
    ok("set", {{"account", "ext/a::apiKey"}, {"value", "second profile"}});
    // Deletes the same account name as in the first profile, whose value must survive.
    ok("delete", {{"account", "ext/a::apiKey"}});
  }
  EXPECT_EQ(ok("get", {{"account", "ext/a::apiKey"}}), json("first profile"));
  auto service = credential_secret_service();
  ASSERT_TRUE(service.ok());
  // The config folder after the colon is what keeps the entries of two profiles apart in one
  // shared store.
  EXPECT_EQ(*service, std::string(kCredentialSecretService) + ":" + (profile_.root() / "config").string());
}

TEST_F(CredentialServiceTest, RefusesEveryWindowButMainBeforeAnyWork) {
  // "Main" shows that the comparison is case-sensitive, and "" that an unnamed caller does not
  // pass as the main window.
  for (const char* caller : {"translation", "capsule", "ocr", "Main", ""}) {
    EXPECT_EQ(err("set", {{"account", "k"}, {"value", "v"}}, caller), kCredentialRefusal) << caller;
    EXPECT_EQ(err("list", json::object(), caller), kCredentialRefusal) << caller;
  }
  EXPECT_TRUE(store().entries().empty());
}

TEST_F(CredentialServiceTest, ReadsArgumentsBeforeTheWindowCheck) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // Missing, empty and wrongly typed arguments each have their own message. A null `value` counts
  // as present but not a string, and one bad element, such as the 1 after "k", refuses the whole
  // list.
  const Case cases[] = {
      {"get", json::object(), "invalid args `account` for command `plugin:credentials|get`: missing required key"},
      {"get", {{"account", ""}}, "invalid args `account` for command `plugin:credentials|get`: must not be empty"},
      {"delete", {{"account", 5}}, "invalid args `account` for command `plugin:credentials|delete`: expected a string"},
      {"set", {{"account", "k"}}, "invalid args `value` for command `plugin:credentials|set`: missing required key"},
      {"set", {{"account", "k"}, {"value", nullptr}},
       "invalid args `value` for command `plugin:credentials|set`: expected a string"},
      {"get_many", {{"accounts", "k"}},
       "invalid args `accounts` for command `plugin:credentials|get_many`: expected an array of strings"},
      {"get_many", {{"accounts", {"k", 1}}},
       "invalid args `accounts` for command `plugin:credentials|get_many`: expected an array of non-empty strings"},
      {"peek", json::object(), "unknown command `plugin:credentials|peek`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err(c.command, c.args, "main"), c.error);
    // A window that would be refused gets the same argument error as the main one, so arguments
    // and command names are checked first.
    EXPECT_EQ(err(c.command, c.args, "translation"), c.error);
  }
}

TEST_F(CredentialServiceTest, AnUnreachableStoreIsAnErrorNeverAFallback) {
  store().set_available(false);
  for (const char* command : {"get", "set", "delete", "list"}) {
    // Carries both keys so that no command stops at a missing argument before it reaches the
    // store.
    json args = {{"account", "k"}, {"value", "v"}};
    EXPECT_EQ(err(command, args), platform::FakeSecretStore::kUnavailable) << command;
  }
  store().set_available(true);
  EXPECT_EQ(ok("get", {{"account", "k"}}), json(nullptr));  // nothing was kept anywhere else

  // A null store pointer is a different case from a store that is present but unavailable, and has
  // its own error text.
  host_.host().app().platform().secrets = nullptr;  // a platform without any credential store
  EXPECT_EQ(err("get", {{"account", "k"}}), kCredentialStoreMissing);
}

TEST(CredentialServiceScenarioTest, AScenarioCanTakeTheStoreAway) {
  TempProfile profile;
  // Here the store is unavailable from the moment the host is built, through the scenario json and
  // not through `set_available`.
  TestHost host(json{{"secretStore", {{"available", false}}}});
  CredentialService service(host.host().app());
  std::promise<commands::CommandResult> promise;
  auto answer = promise.get_future();
  service.handle(app::ShellCall{"list", json::object(), "main",
                                [&](commands::CommandResult r) { promise.set_value(std::move(r)); }});
  auto result = answer.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), json(platform::FakeSecretStore::kUnavailable));
}

TEST_F(CredentialServiceTest, AFailedWriteReportsTheStoreErrorAndLogsNoSecret) {
  store().fail_next("set", "Credential store error: the collection is locked");
  ::testing::internal::CaptureStderr();
  std::string error = err("set", {{"account", "ext/a::apiKey"}, {"value", "hunter2-very-secret"}});
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "Credential store error: the collection is locked");
  EXPECT_NE(logged.find("[credentials] set failed: Credential store error: the collection is locked"),
            std::string::npos)
      << logged;
  // Searches for the start of the secret only, so a shortened copy in the log would be found too.
  EXPECT_EQ(logged.find("hunter2"), std::string::npos);
  // The failed write left no entry, and the injected failure does not affect this read.
  EXPECT_EQ(ok("get", {{"account", "ext/a::apiKey"}}), json(nullptr));
}

}  // namespace
}  // namespace velnor::services
