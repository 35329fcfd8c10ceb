/*
 * Checks command entries, single-use proofs and the command catalogue, first by direct calls with
 * explicit times, then through a test host. In the host tests command_bus_emit records one event
 * for each target window, and the test takes the proof out of the payload. The consume commands
 * then redeem it from a named calling window, where sender, receiver and ids must all match.
 * Proofs and catalogue live in the host's application state, and their times follow the host's
 * adjustable clock.
 */
#include "commands/bus/command_bus.h"

#include <gtest/gtest.h>

#include <regex>

#include "commands/bus/command_catalog.h"
#include "test_env.h"

namespace velnor {
namespace {

using bus::CommandInfo;

// Everything optional is left out so that defaults show. Its effect "read" and security "public"
// need no authorisation, so a test that changes one field sees the result of that field alone.
json minimal_entry(const std::string& id) {
  return json{{"id", id},         {"title", "T"},       {"domain", "d"},     {"kind", "query"},
              {"target", "main"}, {"effect", "read"},   {"security", "public"}, {"internal", false},
              {"description", "D"}};
}

TEST(CommandInfoReading, ObjectFormDefaultsAndExactTypes) {
  auto info = bus::command_info_from_json(minimal_entry("a.b"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->availability, "all");
  EXPECT_TRUE(info->labels.empty());
  EXPECT_FALSE(info->timeout_ms);

  // Each case changes one key of a fresh entry. A null value without erase stores an explicit
  // null, which is not the same as a missing key.
  struct Case {
    const char* key;
    json value;  // null with erase = true removes the key
    bool erase;
    const char* error;  // nullptr: accepted
  };
  // Numbers must be written as integers: 5e3 is refused although it is whole, while the largest
  // 64-bit value is accepted. An explicit null passes for timeoutMs and auth but not for labels or
  // availability. Keys are case-sensitive, so "Description" is an unknown key and is ignored.
  const std::vector<Case> cases = {
      {"description", nullptr, true, "missing field `description`"},
      {"internal", nullptr, true, "missing field `internal`"},
      {"internal", "false", false, "invalid type: string \"false\", expected a boolean"},
      {"timeoutMs", json::parse("5e3"), false, "invalid type: floating point `5000.0`, expected u64"},
      {"timeoutMs", 5000.5, false, "invalid type: floating point `5000.5`, expected u64"},
      {"timeoutMs", -1, false, "invalid value: integer `-1`, expected u64"},
      {"timeoutMs", nullptr, false, nullptr},
      {"timeoutMs", 18446744073709551615ull, false, nullptr},
      {"labels", nullptr, false, "invalid type: null, expected a sequence"},
      {"labels", json::array({"x", 1}), false, "invalid type: integer `1`, expected a string"},
      {"availability", nullptr, false, "invalid type: null, expected a string"},
      {"auth", nullptr, false, nullptr},
      {"Description", "ignored", false, nullptr},
  };
  for (const auto& c : cases) {
    json entry = minimal_entry("a.b");
    if (c.erase) {
      entry.erase(c.key);
    } else {
      entry[c.key] = c.value;
    }
    auto read = bus::command_info_from_json(entry);
    if (c.error) {
      ASSERT_FALSE(read) << c.key;
      EXPECT_EQ(read.error(), c.error) << c.key;
    } else {
      EXPECT_TRUE(read) << c.key << ": " << read.error();
    }
  }
}

TEST(CommandInfoReading, ArrayFormNeedsEveryPositionAndOtherShapesFail) {
  // Here the position decides the field: index 7 is the availability, 8 the internal flag, 15 the
  // timeout and 18 the since value.
  json array = json::array({"a.b", "T", "d", "query", "main", "read", "public", "diagnostic", true, "D",
                            json{{"z", 1}, {"a", 2}}, json::array({"l"}), nullptr, nullptr, nullptr, 7, "sync",
                            json::array({"http"}), "1.0", nullptr});
  auto info = bus::command_info_from_json(array);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->availability, "diagnostic");
  EXPECT_TRUE(info->internal);
  EXPECT_EQ(*info->timeout_ms, 7u);
  EXPECT_EQ(*info->since, "1.0");

  // Only a trailing null is removed, yet the entry fails. The array form has no optional tail,
  // unlike the object form, where such a key may simply be absent.
  array.erase(array.size() - 1);
  EXPECT_EQ(bus::command_info_from_json(array).error(),
            "invalid length 19, expected struct CommandInfo with 20 elements");
  EXPECT_EQ(bus::command_info_from_json("x").error(), "invalid type: string \"x\", expected struct CommandInfo");
  EXPECT_EQ(bus::command_infos_from_json(json::object()).error(), "invalid type: map, expected a sequence");
}

TEST(CommandInfoWriting, FullAndListFormsKeepTheirOrderAndSortValues) {
  json entry = minimal_entry("a.b");
  // The keys are out of order on both levels, so the output shows that nested objects are sorted
  // as well.
  entry["example"] = json{{"b", 1}, {"a", json{{"d", 1}, {"c", 2}}}};
  entry["auth"] = "always";
  entry["timeoutMs"] = 5000;
  entry["since"] = "1.2";
  // An empty list is not written at all; neither expected text below contains labels.
  entry["labels"] = json::array();
  entry["transport"] = json::array({"http"});
  auto info = bus::command_info_from_json(entry);
  ASSERT_TRUE(info);
  // Compared as text because the order of the keys is part of the result. The list form below puts
  // auth before example and leaves out timeoutMs and since.
  EXPECT_EQ(bus::to_json(*info).dump(),
            R"({"id":"a.b","title":"T","domain":"d","kind":"query","target":"main","effect":"read",)"
            R"("security":"public","availability":"all","internal":false,"description":"D",)"
            R"("example":{"a":{"c":2,"d":1},"b":1},"auth":"always","timeoutMs":5000,"transport":["http"],"since":"1.2"})");
  EXPECT_EQ(bus::to_json(bus::to_list_item(*info)).dump(),
            R"({"id":"a.b","title":"T","domain":"d","kind":"query","target":"main","effect":"read",)"
            R"("security":"public","availability":"all","internal":false,"description":"D",)"
            R"("auth":"always","example":{"a":{"c":2,"d":1},"b":1},"transport":["http"]})");
}

// Records are handed over with issued_at_ms at 0; the time that counts for the lifetime is the
// first argument of issue().
struct Rec {
  std::string owner;
  uint64_t issued_at_ms = 0;
};

TEST(ProofPolicy, LifetimeSingleUseAndMismatchLeavesTheProof) {
  bus::ProofMap<Rec> map;
  // The name is captured by value because the returned predicate outlives the call that made it.
  auto owned_by = [](std::string who) { return [who](const Rec& r) { return r.owner == who; }; };
  std::string proof = map.issue(1000, {"a"});
  // The fixed 4 and the digit from 8, 9, a or b are the version and variant marks of a random
  // UUID.
  EXPECT_TRUE(std::regex_match(proof, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // A refused attempt must not use up the proof; otherwise anyone presenting it wrongly would
  // spoil it for the rightful owner, and the next line would fail.
  EXPECT_FALSE(map.consume(1000, proof, owned_by("b")));
  // An age of exactly 900000 ms is still accepted: issued at 1000, presented at 901000. The proof
  // below is one millisecond older and is refused.
  EXPECT_TRUE(map.consume(1000 + 900'000, proof, owned_by("a")));
  EXPECT_FALSE(map.consume(1000 + 900'000, proof, owned_by("a")));

  std::string late = map.issue(1000, {"a"});
  EXPECT_FALSE(map.consume(1000 + 900'001, late, owned_by("a")));
  // The expired proof is gone too, not merely refused, so the map is empty.
  EXPECT_EQ(map.size(), 0u);

  // A clock set back: the proof counts as new until the clock passes it.
  std::string future = map.issue(5'000'000, {"a"});
  // The clock reads 10 and the proof was issued at 5000000. Plain unsigned subtraction would wrap
  // to a huge age and expire it at once.
  EXPECT_TRUE(map.consume(10, future, owned_by("a")));
}

TEST(ProofPolicy, AnIssueAtTheLimitEvictsTheOldest) {
  bus::ProofMap<Rec> map;
  std::string oldest = map.issue(1, {"a"});
  // With the first proof this makes 4096, issued at 1 and at 100 to 4194. The next issue has to
  // push one out.
  for (uint64_t i = 0; i < 4095; ++i) map.issue(100 + i, {"a"});
  EXPECT_EQ(map.size(), 4096u);
  map.issue(10'000, {"a"});
  EXPECT_EQ(map.size(), 4096u);
  // The predicate accepts any record and the age is only 9999 ms, so nothing but the eviction can
  // explain the refusal.
  EXPECT_FALSE(map.consume(10'000, oldest, [](const Rec&) { return true; }));
}

TEST(ResolveCommandExecution, TokenRuleAndModes) {
  auto entry = [](json changes) {
    json e = minimal_entry("x.y");
    e.update(changes);
    return *bus::command_info_from_json(e);
  };
  struct Case {
    json changes;
    bool requires_auth;
    const char* mode;
  };
  // Authorisation follows from auth "always", from security "protected", or from a write or
  // external effect, and auth "none" does not lift it. Words are matched exactly: "Sensitive"
  // requires nothing here, and "Async" falls back to "sync".
  const std::vector<Case> cases = {
      {json::object(), false, "sync"},
      {{{"auth", "always"}}, true, "sync"},
      {{{"auth", "none"}, {"effect", "write"}}, true, "sync"},
      {{{"security", "Sensitive"}}, false, "sync"},
      {{{"security", "protected"}, {"execution", "either"}}, true, "either"},
      {{{"effect", "external"}, {"execution", "async"}}, true, "async"},
      {{{"execution", "Async"}}, false, "sync"},
  };
  for (const auto& c : cases) {
    std::vector<CommandInfo> list = {entry(c.changes)};
    auto resolved = bus::resolve_command_execution(list, "x.y", {});
    EXPECT_TRUE(resolved.command.known);
    EXPECT_EQ(resolved.command.requires_auth, c.requires_auth) << c.changes.dump();
    EXPECT_EQ(resolved.mode, c.mode) << c.changes.dump();
  }
  std::vector<CommandInfo> diagnostic = {entry({{"availability", "diagnostic"}})};
  // A command the caller may not see is treated like an unknown one and gets strict values, so a
  // lookup that fails never ends up with fewer demands.
  auto hidden = bus::resolve_command_execution(diagnostic, "x.y", {});
  EXPECT_FALSE(hidden.command.known);
  EXPECT_EQ(hidden.command.security, "sensitive");
  EXPECT_EQ(hidden.command.domain, "unknown");
  EXPECT_TRUE(hidden.command.requires_auth);
  EXPECT_TRUE(bus::resolve_command_execution(diagnostic, "x.y", {false, true}).command.known);
}

TEST(CatalogVisibility, ExactWordsAndSwitches) {
  EXPECT_TRUE(bus::is_command_visible("all", {}));
  EXPECT_FALSE(bus::is_command_visible("diagnostic", {}));
  EXPECT_TRUE(bus::is_command_visible("diagnostic", {false, true}));
  // The second switch reveals diagnostic commands only; development ones stay hidden.
  EXPECT_FALSE(bus::is_command_visible("development", {false, true}));
  // Even with both switches on, a capital letter or a trailing space makes the word unknown, and
  // unknown means hidden.
  EXPECT_FALSE(bus::is_command_visible("Diagnostic", {true, true}));
  EXPECT_FALSE(bus::is_command_visible("all ", {true, true}));
  auto natives = bus::native_local_commands();
  // The command is in the list in both calls; the lookup itself applies the visibility rule.
  EXPECT_EQ(bus::find_catalog_command(natives, "debug.nativeWindowLiveness", {}), nullptr);
  EXPECT_NE(bus::find_catalog_command(natives, "debug.nativeWindowLiveness", {false, true}), nullptr);
}

class CommandBusCommands : public ::testing::Test {
 protected:
  // Every test gets a new fixture and so a new host, with a known starting time from which later
  // time stamps can be computed.
  testing::TestHost t{json{{"nowMs", 1'700'000'000'000}}};

  // Returns copies made under the lock, so tests can look at them while the host goes on
  // recording.
  std::vector<testing::NullEvents::Emitted> bus_events() {
    std::lock_guard lock(t.events().mutex);
    std::vector<testing::NullEvents::Emitted> out;
    for (const auto& e : t.events().emitted) {
      if (e.event == "command-bus") out.push_back(e);
    }
    return out;
  }
};

TEST_F(CommandBusCommands, BroadcastReachesEveryOtherWindowWithItsOwnProof) {
  // The last argument is the calling window. It becomes the sender and is left out of the
  // broadcast.
  auto r = t.call("command_bus_emit", {{"id", "a.b"}, {"args", 1}, {"target", "broadcast"}}, "main");
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_TRUE(r.value().is_null());
  auto events = bus_events();
  ASSERT_EQ(events.size(), 2u);
  std::set<std::string> targets;
  for (const auto& e : events) {
    targets.insert(*e.target);
    EXPECT_EQ(e.payload["target"], *e.target);
    EXPECT_EQ(e.payload["sender"], "main");
    // A request id that was not given is absent from the payload, not null.
    EXPECT_FALSE(e.payload.contains("requestId"));
  }
  EXPECT_EQ(targets, (std::set<std::string>{"capsule", "translation"}));
  // Each receiver has its own proof, so one window redeeming its proof does not use up the
  // other's.
  EXPECT_NE(events[0].payload["senderProof"], events[1].payload["senderProof"]);
  EXPECT_EQ(t.host().app().state<bus::CommandBusAuthState>().sender_proofs.size(), 2u);
}

TEST_F(CommandBusCommands, RequestProofIsBoundToSenderReceiverAndRequestId) {
  ASSERT_TRUE(t.call("command_bus_emit", {{"id", "a.b"}, {"args", 1}, {"target", "translation"}, {"requestId", "r1"}},
                     "main")
                  .ok());
  auto events = bus_events();
  ASSERT_EQ(events.size(), 1u);
  // Found at position 1, right after the opening brace, which fixes the order of the first keys as
  // well as their values.
  EXPECT_EQ(events[0].payload.dump().find(R"("id":"a.b","args":1,"sender":"main","senderProof":)"), 1u);
  std::string proof = events[0].payload["senderProof"];
  EXPECT_EQ(proof.size(), 36u);
  json present = {{"sender", "main"}, {"senderProof", proof}, {"requestId", "r1"}};
  // The wrong window and then the missing request id are refused as false, not as errors. Neither
  // uses up the proof, which the success below depends on; the last call shows that success does.
  EXPECT_EQ(t.call("command_bus_consume_sender_proof", present, "capsule").value(), false);
  EXPECT_EQ(t.call("command_bus_consume_sender_proof", {{"sender", "main"}, {"senderProof", proof}}, "translation").value(),
            false);
  EXPECT_EQ(t.call("command_bus_consume_sender_proof", present, "translation").value(), true);
  EXPECT_EQ(t.call("command_bus_consume_sender_proof", present, "translation").value(), false);
}

TEST_F(CommandBusCommands, UnknownTargetFailsWithoutEvents) {
  // Window labels are matched exactly, so the capital letter makes this an unknown target.
  auto r = t.call("command_bus_emit", {{"id", "a.b"}, {"args", nullptr}, {"target", "Translation"}}, "main");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "command bus target window not found: Translation");
  EXPECT_TRUE(bus_events().empty());
  // A window may address itself by name, although a broadcast passes over the sender.
  EXPECT_TRUE(t.call("command_bus_emit", {{"id", "a.b"}, {"args", nullptr}, {"target", "main"}}, "main").ok());
  EXPECT_EQ(bus_events().size(), 1u);
}

TEST_F(CommandBusCommands, SenderProofExpiresOnThePlatformClock) {
  ASSERT_TRUE(t.call("command_bus_emit", {{"id", "a.b"}, {"args", 1}, {"target", "capsule"}}, "main").ok());
  std::string proof = bus_events()[0].payload["senderProof"];
  // One millisecond beyond the lifetime of 900000 ms.
  t.fake().advance(900'001);
  EXPECT_EQ(t.call("command_bus_consume_sender_proof", {{"sender", "main"}, {"senderProof", proof}}, "capsule").value(),
            false);
}

TEST_F(CommandBusCommands, RequestProofsRedeemOnlyInTheirWindowWithTheirIds) {
  auto& auth = t.host().app().state<bus::CommandBusAuthState>();
  // The issue time must come from the host's own clock, the one the consuming command goes by; a
  // time from elsewhere would distort the age.
  std::string proof = bus::issue_request_proof(auth, bus::proof_clock_ms(t.host().app()), "main", "req", "x.y");
  json wrong = {{"requestId", "req"}, {"id", "x.z"}, {"requestProof", proof}};
  json right = {{"requestId", "req"}, {"id", "x.y"}, {"requestProof", proof}};
  // Another command id and then another window are turned away, and the proof still works for the
  // right pair afterwards.
  EXPECT_EQ(t.call("local_command_consume_request_proof", wrong, "main").value(), false);
  EXPECT_EQ(t.call("local_command_consume_request_proof", right, "translation").value(), false);
  EXPECT_EQ(t.call("local_command_consume_request_proof", right, "main").value(), true);
  EXPECT_EQ(t.call("local_command_consume_request_proof", right, "main").value(), false);
}

TEST_F(CommandBusCommands, CatalogueSyncRules) {
  auto& catalog = t.host().app().state<bus::LocalCommandCatalogState>();
  // Four entries with three outcomes: the repeated x.y counts once, X.y is a different id because
  // of its case, and the last one shares its id with a built-in command.
  json good = json::array({minimal_entry("x.y"), minimal_entry("X.y"), minimal_entry("x.y"),
                           minimal_entry("debug.nativeWindowLiveness")});
  auto refused = t.call("local_command_sync_commands", {{"commands", good}}, "translation");
  EXPECT_EQ(refused.error(), "local command catalog sync is only allowed from main window");
  // The refused push has changed nothing; only the built-in command is there.
  EXPECT_EQ(catalog.commands->size(), 1u);

  t.fake().advance(5);
  auto pushed = t.call("local_command_sync_commands", {{"commands", good}}, "main");
  ASSERT_TRUE(pushed.ok()) << pushed.error().dump();
  // The built-in command plus x.y and X.y make 3. The built-in one stays first and keeps its own
  // title instead of the pushed "T".
  EXPECT_EQ(pushed.value(), 3);
  EXPECT_EQ(catalog.commands->at(0).title, "Native window liveness");
  EXPECT_EQ(catalog.commands->at(1).id, "x.y");
  EXPECT_EQ(catalog.commands->at(2).id, "X.y");
  // The time of the accepted push: the starting time plus the 5 ms advanced above.
  EXPECT_EQ(catalog.commands_updated_at_ms->load(), 1'700'000'000'005u);

  json broken = json::array({minimal_entry("a.b"), minimal_entry("c.d")});
  // Only the second entry is broken, but the push is taken whole or not at all: the valid a.b is
  // not added and the three earlier entries stay.
  broken[1].erase("internal");
  auto failed = t.call("local_command_sync_commands", {{"commands", broken}}, "main");
  EXPECT_EQ(failed.error(),
            "invalid args `commands` for command `local_command_sync_commands`: missing field `internal`");
  EXPECT_EQ(catalog.commands->size(), 3u);

  // A push replaces what earlier pushes brought. An empty one therefore leaves just the built-in
  // command, and the answer is 1 rather than 0.
  EXPECT_EQ(t.call("local_command_sync_commands", {{"commands", json::array()}}, "main").value(), 1);
}

}  // namespace
}  // namespace velnor
