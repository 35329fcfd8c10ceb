// The "store" shell service: its commands as pages call them, the change
// events to every window, and the paths it accepts.
#include "services/store_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "paths/storage_layout.h"
#include "shell_call_helper.h"
#include "test_env.h"

namespace velnor::services {
namespace {

// The service is built from the host and the registry, so both are declared before it and
// destroyed after it. The registry belongs to the fixture, which keeps resource ids and open
// stores from passing between tests.
class StoreServiceTest : public ::testing::Test {
 protected:
  testing::TempProfile profile;
  testing::TestHost t;
  store::StoreRegistry registry;
  StoreService service{t.host().app(), registry};

  // Returns the raw result, for tests that expect an error.
  commands::CommandResult call(const std::string& command, json args, const std::string& window = "main") {
    return testing::call_service(service, command, std::move(args), {}, window);
  }

  json ok(const std::string& command, json args) {
    auto result = call(command, std::move(args));
    EXPECT_TRUE(result.ok()) << command << ": " << (result.ok() ? "" : result.error().dump());
    return result.ok() ? *result : json();
  }

  // Joins the parts without resolving them, so a name such as "../logs/settings.json" reaches the
  // service as written.
  std::string config_path(const std::string& name) { return (profile.root() / "config" / name).string(); }

  std::vector<json> change_events() {
    // The list of events is shared with the host, so it is read under the host's own mutex.
    std::lock_guard lock(t.events().mutex);
    std::vector<json> out;
    for (const auto& e : t.events().emitted) {
      if (e.event == "store://change") {
        // An empty target means the event went to every window and not to a single one.
        EXPECT_FALSE(e.target.has_value());
        out.push_back(e.payload);
      }
    }
    return out;
  }
};

TEST_F(StoreServiceTest, OpensOneStorePerFileForEveryWindow) {
  json rid = ok("load", {{"path", config_path("settings.json")}, {"options", {{"defaults", json::object()}, {"autoSave", false}}}});
  ASSERT_TRUE(rid.is_number_unsigned());
  // A bare name and the absolute path lead to the same file and so to the same id.
  EXPECT_EQ(ok("load", {{"path", "settings.json"}}), rid);
  EXPECT_EQ(ok("get_store", {{"path", config_path("settings.json")}}), rid);
  // get_store only looks up. It answers null for a file nobody has loaded, and the load that
  // follows gives that file an id of its own.
  EXPECT_EQ(ok("get_store", {{"path", config_path("local.json")}}), json(nullptr));
  EXPECT_NE(ok("load", {{"path", config_path("local.json")}}), rid);
}

TEST_F(StoreServiceTest, ReadsWritesAndSavesMembers) {
  json rid = ok("load", {{"path", config_path("local.json")}});
  // The answer is a pair of the value and whether the key exists. Without the second part a stored
  // null, as in n below, could not be told from a missing key.
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "a"}}), json::array({nullptr, false}));
  ok("set", {{"rid", rid}, {"key", "a"}, {"value", {{"x", 1}}}});
  ok("set", {{"rid", rid}, {"key", "n"}, {"value", nullptr}});
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "a"}}), json::array({{{"x", 1}}, true}));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "n"}}), json::array({nullptr, true}));
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "a"}}), json(true));
  EXPECT_EQ(ok("keys", {{"rid", rid}}), json({"a", "n"}));
  EXPECT_EQ(ok("values", {{"rid", rid}}), json::array({{{"x", 1}}, nullptr}));
  // The arrays are spelled out because nlohmann json turns a plain braced list of string and value
  // pairs into an object.
  EXPECT_EQ(ok("entries", {{"rid", rid}}), json::array({json::array({"a", {{"x", 1}}}), json::array({"n", nullptr})}));
  EXPECT_EQ(ok("length", {{"rid", rid}}), json(2));
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "n"}}), json(true));
  // The second delete finds nothing and answers false, which is not an error.
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "n"}}), json(false));
  ok("save", {{"rid", rid}});
  std::ifstream in(config_path("local.json"));
  EXPECT_EQ(json::parse(in), json({{"a", {{"x", 1}}}}));

  ok("set", {{"rid", rid}, {"key", "b"}, {"value", 2}});
  // b was set after the save, so it is not in the file. Reload takes the members from disk again
  // and b is gone.
  ok("reload", {{"rid", rid}});
  EXPECT_EQ(ok("keys", {{"rid", rid}}), json({"a"}));
  ok("clear", {{"rid", rid}});
  EXPECT_EQ(ok("length", {{"rid", rid}}), json(0));
}

TEST_F(StoreServiceTest, ResetsToTheFirstOpenersDefaults) {
  // No file exists yet, so the defaults given here are the store's first content.
  json rid = ok("load", {{"path", "instances.json"}, {"options", {{"defaults", {{"items", json::array()}}}}}});
  EXPECT_EQ(ok("entries", {{"rid", rid}}), json::array({json::array({"items", json::array()})}));
  ok("set", {{"rid", rid}, {"key", "items"}, {"value", {1}}});
  ok("reset", {{"rid", rid}});
  // Reset brings the default empty list back, with exists true; a store that was merely emptied
  // would answer false.
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "items"}}), json::array({json::array(), true}));
}

TEST_F(StoreServiceTest, AnnouncesEveryChangeToEveryWindow) {
  json rid = ok("load", {{"path", "settings.json"}});
  ok("set", {{"rid", rid}, {"key", "__revision"}, {"value", 1}});
  ok("delete", {{"rid", rid}, {"key", "__revision"}});
  // The key is already gone, so this delete changes nothing and must not send a third event.
  ok("delete", {{"rid", rid}, {"key", "__revision"}});
  auto host_store = store::open_settings_store(t.host().app());
  ASSERT_TRUE(host_store.ok());
  // The host's own opener went to the process's stores, not this service's registry.
  auto events = change_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json({{"resourceId", rid}, {"key", "__revision"}, {"exists", true}, {"value", 1}}));
  // A delete carries a null value, so exists is what tells it from a key that was set to null.
  EXPECT_EQ(events[1], json({{"resourceId", rid}, {"key", "__revision"}, {"exists", false}, {"value", nullptr}}));
}

TEST_F(StoreServiceTest, RefusesPathsOutsideTheConfigFolder) {
  struct Case {
    std::string path;
    std::string error;
  };
  // The second path starts inside the config folder but leaves it through "..", so the test must
  // look at the resolved path. The third is relative and has a folder part, unlike the bare names
  // accepted elsewhere. The fourth lies in the right folder and fails only by its ending.
  const std::vector<Case> cases = {
      {(profile.dir() / "elsewhere.json").string(), "store path is outside the config folder: "},
      {config_path("../logs/settings.json"), "store path is outside the config folder: "},
      {"config/settings.json", "store path must be absolute: "},
      {config_path("notes.txt"), "store file name must end with .json: notes.txt"},
      {"", "store file name cannot be empty"},
  };
  for (const auto& c : cases) {
    auto result = call("load", {{"path", c.path}});
    ASSERT_FALSE(result.ok()) << c.path;
    // Only the start is compared, because the outside and absolute errors go on with a path that
    // depends on the temporary folder.
    EXPECT_EQ(result.error().get<std::string>().rfind(c.error, 0), 0u) << result.error();
  }
}

TEST_F(StoreServiceTest, AnswersArgumentAndResourceErrors) {
  json rid = ok("load", {{"path", "settings.json"}});
  auto missing_key = call("get", {{"rid", rid}});
  ASSERT_FALSE(missing_key.ok());
  EXPECT_EQ(missing_key.error(), json("invalid args `key` for command `plugin:store|get`: missing required key key"));
  // An id of the wrong type is an argument error, while a well-formed number that names no store,
  // as in the next call, is a resource error.
  auto bad_rid = call("keys", {{"rid", "one"}});
  ASSERT_FALSE(bad_rid.ok());
  EXPECT_EQ(bad_rid.error(), json("invalid args `rid` for command `plugin:store|keys`: expected a store resource id"));
  auto unknown = call("keys", {{"rid", 4242}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), json("store resource 4242 not found"));
  // Leaving value out is refused, although an explicit null is a valid value to store.
  auto no_value = call("set", {{"rid", rid}, {"key", "k"}});
  ASSERT_FALSE(no_value.ok());
  EXPECT_EQ(no_value.error(), json("invalid args `value` for command `plugin:store|set`: missing required key value"));
  // autoSave takes false or a number in the other tests; a string makes the whole load fail.
  auto bad_options = call("load", {{"path", "local.json"}, {"options", {{"autoSave", "soon"}}}});
  ASSERT_FALSE(bad_options.ok());
  auto unknown_command = call("compact", {{"rid", rid}});
  ASSERT_FALSE(unknown_command.ok());
  EXPECT_EQ(unknown_command.error(), json("unknown store command: compact"));
}

// No save is called here, so the file can appear only through the autoSave option given at load.
TEST_F(StoreServiceTest, SavesByItselfWhenTheFirstOpenerAskedForIt) {
  json rid = ok("load", {{"path", "credentials.json"}, {"options", {{"autoSave", 20}}}});
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", true}});
  const std::string path = config_path("credentials.json");
  // Polls every 10 milliseconds for at most 200 rounds, about two seconds, so a slow machine gets
  // time while a fast one goes on as soon as the file exists.
  for (int i = 0; i < 200 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(path);
  ASSERT_TRUE(in);
  EXPECT_EQ(json::parse(in), json({{"k", true}}));
}

}  // namespace
}  // namespace velnor::services
