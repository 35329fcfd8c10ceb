// The "notification" shell service on the notification-server double: what
// reaches the server, the ids pages see, scheduling, channels, action types
// and the events that go back to the listening windows.
#include "services/notification_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/fake/fake_notifications.h"
#include "shell_call_helper.h"
#include "test_env.h"

namespace velnor::services {
namespace {

// Puts the real service between two doubles: the test host supplies clock and events, the fake
// server records what would be shown. Tests speak to it as a page would, by command name and JSON,
// through ok for answers and refusal for errors.
class NotificationServiceTest : public ::testing::Test, protected testing::ServiceCaller {
 protected:
  testing::TempProfile profile;
  testing::TestHost t;
  platform::FakeNotificationServer server;
  // Declared after the host and the server because it is built from both. Members are destroyed in
  // reverse order, so it also goes before them.
  NotificationService service{t.host().app(), server};

  app::ShellService& target() override { return service; }
  // Returns a copy taken under the lock, so a test can look through the events while others may
  // still be added.
  std::vector<testing::NullEvents::Emitted> events() {
    std::lock_guard lock(t.events().mutex);
    return t.events().emitted;
  }
};

TEST_F(NotificationServiceTest, PermissionFollowsTheServer) {
  for (const char* cmd : {"request_permission", "permission_state", "check_permissions"}) {
    EXPECT_EQ(ok(cmd), json("granted")) << cmd;
  }
  EXPECT_EQ(ok("is_permission_granted"), json(true));
  // The same service object has to change its answer, so reachability is looked up on each call
  // and not remembered from the first.
  server.set_reachable(false);
  for (const char* cmd : {"request_permission", "permission_state", "check_permissions"}) {
    EXPECT_EQ(ok(cmd), json("denied")) << cmd;
  }
  EXPECT_EQ(ok("is_permission_granted"), json(false));
  EXPECT_EQ(refusal("notify", {{"title", "t"}}), "no notification server on the session bus");
}

TEST_F(NotificationServiceTest, NotifySendsAndListsItsOwnIds) {
  json first = ok("notify", {{"title", "Done"}, {"body", "a < b & c"}, {"icon", "dialog-information"}});
  json second = ok("show", {{"title", "Again"}, {"id", 42}});
  // Without an id the service hands out its own, starting at 1. An id given by the page is kept as
  // it is.
  EXPECT_EQ(first, json(1));
  EXPECT_EQ(second, json(42));
  auto sent = server.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].summary, "Done");
  EXPECT_EQ(sent[0].body, "a &lt; b &amp; c");  // the server reads markup
  EXPECT_EQ(sent[0].icon, "dialog-information");
  EXPECT_FALSE(sent[0].app_name.empty());
  json active = ok("get_active");
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0]["id"], 1);
  EXPECT_EQ(active[0]["title"], "Done");
  EXPECT_EQ(active[1]["id"], 42);

  // The same id again replaces the shown notification.
  ok("notify", {{"title", "Again, updated"}, {"id", 42}});
  EXPECT_EQ(server.showing().size(), 2u);
  // The page's 42 was the second notification sent, so the server knows it as 2. The service has
  // to translate: passing 42 on would replace nothing.
  EXPECT_EQ(server.sent().back().replaces_id, 2u);

  // Takes the page's ids as well. Only 42 goes, and notification 1 is still shown until
  // remove_active, called without ids, clears the rest.
  ok("cancel", {{"ids", {42}}});
  EXPECT_EQ(server.showing().size(), 1u);
  EXPECT_EQ(ok("get_active").size(), 1u);
  ok("remove_active");
  EXPECT_TRUE(server.showing().empty());
  EXPECT_EQ(ok("get_active"), json::array());
}

TEST_F(NotificationServiceTest, PlainBodyWhenTheServerShowsTextAsIs) {
  // With only "body" announced, the server does not read markup. Escaping would then put a literal
  // "&lt;" on the screen.
  server.set_capabilities({"body"});
  ok("notify", {{"title", "t"}, {"body", "a < b"}, {"actions", {{{"id", "open"}, {"title", "Open"}}}}});
  EXPECT_EQ(server.sent().back().body, "a < b");
  EXPECT_TRUE(server.sent().back().actions.empty());  // no "actions" capability
}

TEST_F(NotificationServiceTest, ScheduledNotificationsWaitUntilDue) {
  // Due times are counted from the fake clock, so nothing falls due until the test moves it.
  const int64_t now = t.fake().now_ms();
  json id = ok("notify", {{"title", "Later"}, {"schedule", {{"at", now + 60000}}}});
  json gone = ok("notify", {{"title", "Never"}, {"schedule", {{"at", now + 60000}}}});
  // Scheduling returns an id at once but sends nothing. Both wait in the pending list, where
  // cancel can still reach them.
  EXPECT_TRUE(server.sent().empty());
  EXPECT_EQ(ok("get_pending").size(), 2u);
  ok("cancel", {{"ids", {gone}}});
  t.fake().advance(60000);
  // Delivery need not be finished when advance returns, so the test looks again every 5 ms, for up
  // to 200 rounds or about one second.
  for (int i = 0; i < 200 && server.sent().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.sent().size(), 1u);
  EXPECT_EQ(server.sent()[0].summary, "Later");
  EXPECT_EQ(ok("get_pending"), json::array());
  // The id given out when it was scheduled stays valid after delivery, so a page can cancel by it
  // before and after.
  EXPECT_EQ(ok("get_active")[0]["id"], id);
}

TEST_F(NotificationServiceTest, ActionTypesChannelsAndEvents) {
  // An action type is a named set of buttons. It must be registered before a notification refers
  // to it by actionTypeId, as the refusal at the end shows.
  ok("register_action_types", {{"types", {{{"id", "reply"}, {"actions", {{{"id", "copy"}, {"title", "Copy"}}}}}}}});
  ok("create_channel", {{"id", "quiet"}, {"name", "Quiet"}, {"importance", 2}});
  ok("create_channel", {{"id", "alerts"}, {"name", "Alerts"}});
  EXPECT_EQ(ok("list_channels").size(), 2u);
  ok("delete_channel", {{"id", "alerts"}});
  EXPECT_EQ(ok("list_channels"), json::array({{{"id", "quiet"}, {"name", "Quiet"}, {"importance", 2}}}));

  // The third argument is the window that makes the call. Events are addressed to it later.
  ok("register_listener", json::object(), "translation");
  json id = ok("notify", {{"title", "Result"}, {"actionTypeId", "reply"}, {"channelId", "quiet"}});
  auto request = server.sent().back();
  // The server knows neither action types nor channels. The service sends the buttons themselves,
  // and the channel's importance of 2 becomes urgency 0.
  EXPECT_EQ(request.actions, (std::vector<std::pair<std::string, std::string>>{{"copy", "Copy"}}));
  EXPECT_EQ(request.urgency, 0);
  // The double is keyed by the server's ids, so the click needs that one, while the events below
  // must carry the page's id.
  uint32_t server_id = server.showing().begin()->first;
  server.user_invokes(server_id, "copy");

  auto sent = events();
  // One click gives two events in a fixed order: first the action, then the closing. By then the
  // notification has also left the active list.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, std::optional<std::string>("translation"));
  EXPECT_EQ(sent[0].event, "notification://action");
  EXPECT_EQ(sent[0].payload, json({{"id", id}, {"actionId", "copy"}, {"actionTypeId", "reply"}}));
  EXPECT_EQ(sent[1].event, "notification://closed");
  EXPECT_EQ(sent[1].payload, json({{"id", id}, {"reason", "dismissed"}}));
  EXPECT_EQ(ok("get_active"), json::array());

  EXPECT_EQ(refusal("notify", {{"title", "t"}, {"actionTypeId", "nope"}}), "unknown notification action type nope");
  // The channel was deleted above, so its name is refused like one that never existed.
  EXPECT_EQ(refusal("notify", {{"title", "t"}, {"channelId", "alerts"}}), "unknown notification channel alerts");
}

TEST_F(NotificationServiceTest, BatchSendsAllOrNone) {
  // The first entry is valid and the second has no title. Nothing may be sent, so every entry has
  // to be checked before the first goes out.
  EXPECT_EQ(refusal("batch", {{"notifications", {{{"title", "a"}}, {{"body", "no title"}}}}}),
            "invalid args `notifications` for command `plugin:notification|batch`: title must be a string");
  EXPECT_TRUE(server.sent().empty());
  // The first id is still 1, so the refused batch used up no number.
  EXPECT_EQ(ok("batch", {{"notifications", {{{"title", "a"}}, {{"title", "b"}, {"id", 7}}}}}), json({1, 7}));
  EXPECT_EQ(server.sent().size(), 2u);
}

TEST_F(NotificationServiceTest, RefusesBadArguments) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // Values of the wrong type are refused, not converted: the text "7" is no id and "soon" is no
  // time. Each message names the argument and the full command, and pages may see it, so the whole
  // text is compared.
  const Case cases[] = {
      {"notify", {{"title", "t"}, {"id", "7"}},
       "invalid args `options` for command `plugin:notification|notify`: id must be a 32-bit integer"},
      {"notify", {{"title", "t"}, {"actions", {{{"title", "x"}}}}},
       "invalid args `options` for command `plugin:notification|notify`: actions: expected a list of {id, title}"},
      {"notify", {{"title", "t"}, {"schedule", {{"at", "soon"}}}},
       "invalid args `options` for command `plugin:notification|notify`: schedule must be {at: milliseconds since the epoch}"},
      {"cancel", json::object(), "invalid args `ids` for command `plugin:notification|cancel`: missing required key ids"},
      {"create_channel", {{"id", "x"}, {"name", "X"}, {"importance", 9}},
       "invalid args `importance` for command `plugin:notification|create_channel`: expected an integer from 0 to 5"},
      {"register_action_types", {{"types", {{{"id", "x"}}}}},
       "invalid args `types` for command `plugin:notification|register_action_types`: expected a list of {id, actions}"},
      {"snooze", json::object(), "unknown command plugin:notification|snooze"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.args), c.error) << c.command;
}

}  // namespace
}  // namespace velnor::services
