// The IPC bridge between pages and the host: message parsing, the origin
// rule, one reply per call, the permission check of shell-service calls, and
// the app, event and window services behind it.
#include <gtest/gtest.h>

#include "app/bridge/ipc_bridge.h"
#include "app/bridge/webview_service.h"
#include "app/bridge/window_service.h"
#include "services/app_service.h"
#include "services/event_service.h"
#include "test_env.h"

namespace velnor::bridge {
namespace {

// Stands in for the web views: scripts are kept with the label of their window and not run. The
// lock lets events be sent from any thread.
class RecordingPages final : public services::PageScripts {
 public:
  void evaluate(const std::string& label, std::string script) override {
    std::lock_guard lock(mutex);
    scripts.emplace_back(label, std::move(script));
  }
  // Empties the record as it returns it, so each check sees only the scripts sent since the
  // previous take().
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(scripts, {});
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> scripts;
};

// A service that answers the way a test tells it to.
class ScriptedService final : public app::ShellService {
 public:
  // Drop lets the call go without a reply, and Twice replies two times. Both break the rule of one
  // reply per call, which the bridge has to uphold itself.
  enum class Mode { Drop, Twice };
  ScriptedService(std::string name, Mode mode) : name_(std::move(name)), mode_(mode) {}
  std::string_view name() const override { return name_; }
  // The call is taken by value, so in Drop mode it is destroyed on return with its reply unused.
  void handle(app::ShellCall call) override {
    if (mode_ == Mode::Twice) {
      call.reply(json("first"));
      call.reply(json("second"));
    }
  }

 private:
  std::string name_;
  Mode mode_;
};

constexpr const char* kOwnPage = "velnor://localhost/translation";

class Bridge : public ::testing::Test {
 protected:
  // The router is built from the host first and the services are added afterwards, which is enough
  // because they are looked up when a call arrives. Updater is left out on purpose, as one test
  // relies on its absence.
  Bridge() : router(host.host()) {
    events = std::make_shared<services::EventService>(pages);
    auto& services = host.host().services();
    services.add(std::make_shared<services::AppService>(host.host().app().context(), "WebKitGTK 2.50.6"));
    services.add(events);
    services.add(std::make_shared<WindowService>(host.host().app()));
    // Replaces opening the inspector with a note of which window asked for it, and reports
    // success.
    services.add(std::make_shared<WebviewService>(host.host().app(), [this](const std::string& label) -> Outcome<> {
      inspected.push_back(label);
      return ok_status();
    }));
  }

  // Sends one message and waits for its reply.
  json call(const std::string& label, std::string_view page, std::string_view message) {
    std::mutex mutex;
    std::vector<std::string> replies;
    // The reply may come from another thread, so the list has its own lock. The lambda refers to
    // locals of this function, which is why a reply must arrive before it returns.
    router.handle(label, page, message, [&](std::string reply) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(reply));
      // An empty task wakes the UI loop, so the waiting loop sees the reply without sitting out
      // its 10 ms.
      host.ui().post([] {});
    });
    // Pumps the UI loop because commands may need it to finish. 500 rounds of up to 10 ms give a
    // call about five seconds.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex);
        if (!replies.empty()) break;
      }
      host.ui().run_pending(std::chrono::milliseconds(10));
    }
    // Runs on a little after the first reply, so a wrong second one has time to arrive and fail
    // the count below.
    host.ui().run_pending(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    EXPECT_EQ(replies.size(), 1u) << message;
    return replies.empty() ? json() : json::parse(replies.front());
  }
  // Wraps command and arguments in the message form that pages send, from an own page unless the
  // test names another.
  json invoke(const std::string& label, const std::string& cmd, json args = json::object(),
              std::string_view page = kOwnPage) {
    return call(label, page, json{{"cmd", cmd}, {"args", std::move(args)}}.dump());
  }

  // Declared ahead of the host so that it exists before the host starts and is destroyed after it.
  testing::TempProfile profile;
  testing::TestHost host;
  RecordingPages pages;
  std::shared_ptr<services::EventService> events;
  std::vector<std::string> inspected;
  IpcRouter router;
};

TEST_F(Bridge, HostCommandsFromOwnPages) {
  EXPECT_EQ(invoke("capsule", "greet", {{"name", "Ada"}}),
            (json{{"ok", "Hello, Ada! You've been greeted from the Velnor host!"}}));
  EXPECT_EQ(invoke("main", "greet"),
            (json{{"err", "invalid args `name` for command `greet`: command greet missing required key name"}}));
  // Command names are matched with their case.
  EXPECT_EQ(invoke("main", "Greet"), (json{{"err", "Command Greet not found"}}));
  // A bytes payload has no named keys, so a command that needs one must refuse it with an error of
  // its own, distinct from the missing key above.
  EXPECT_EQ(call("main", kOwnPage, R"({"cmd":"greet","bytes":[1,2,255]})"),
            (json{{"err", "invalid args `name` for command `greet`: command greet expected a value for key name but "
                          "the IPC call used a bytes payload"}}));
}

TEST_F(Bridge, PagesOfOtherOriginsCallNothing) {
  // The near misses matter most: localhost.evil only begins with the right host, and
  // evil@localhost has user info in front of it. Comparing prefixes or just the host would let one
  // of them through.
  for (const char* page : {"data:text/html,<p>x</p>", "http://localhost/", "https://velnor.example/",
                           "velnor://localhost.evil/", "velnor://evil@localhost/", "about:blank", ""}) {
    EXPECT_EQ(invoke("main", "greet", {{"name", "x"}}, page), (json{{"err", "Command greet not allowed by ACL"}}))
        << page;
    EXPECT_EQ(invoke("main", "plugin:app|version", json::object(), page),
              (json{{"err", "Command plugin:app|version not allowed by ACL"}}))
        << page;
  }
  // Scheme and host are compared without case, and the host may be followed by a path, a query or
  // nothing at all.
  EXPECT_TRUE(router.is_own_origin("VELNOR://LOCALHOST/index.html"));
  EXPECT_TRUE(router.is_own_origin("velnor://localhost"));
  EXPECT_TRUE(router.is_own_origin("velnor://localhost?x#y"));
}

TEST_F(Bridge, MalformedMessagesGetAnErrorReply) {
  // The cases follow the message inwards: valid JSON, an object, a string cmd, then bytes that
  // fit, with 256 one past the largest. The 200,000 brackets must be stopped by the depth limit,
  // before deep nesting can exhaust the stack.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "malformed IPC message: not JSON"},
      {"[1,2]", "malformed IPC message: expected an object"},
      {R"({"args":{}})", "malformed IPC message: `cmd` must be a string"},
      {R"({"cmd":5})", "malformed IPC message: `cmd` must be a string"},
      {R"({"cmd":"greet","bytes":[256]})", "malformed IPC message: `bytes` must be an array of bytes"},
      {std::string(200000, '['), "malformed IPC message: nesting deeper than 512 levels"},
  };
  for (const auto& [message, error] : cases) {
    EXPECT_EQ(call("main", kOwnPage, message), (json{{"err", error}})) << message.substr(0, 40);
  }
  // 2048 spaces are not JSON either, so getting the size error shows that the length is checked
  // before the text is parsed.
  auto huge = parse_page_call(std::string(2048, ' '), 1024);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "IPC message too large: 2048 bytes (limit 1024)");
  // The host still answers afterwards.
  EXPECT_EQ(invoke("main", "greet", {{"name", "again"}})["ok"], "Hello, again! You've been greeted from the Velnor host!");
}

TEST_F(Bridge, ShellServiceCallsAreCheckedAgainstTheWindowsSet) {
  // The window label selects the set of allowed commands, so the same command can pass for one
  // window and fail for another.
  EXPECT_EQ(invoke("translation", "plugin:app|version"), (json{{"ok", "0.3.0"}}));
  EXPECT_EQ(invoke("toast", "plugin:app|name"), (json{{"ok", "Velnor"}}));
  EXPECT_EQ(invoke("translation", "plugin:updater|check"),
            (json{{"err", "Command plugin:updater|check not allowed by ACL"}}));
  // Allowed for main; no updater service is registered in this host, so the
  // call gets past the check and reaches the service lookup.
  EXPECT_EQ(invoke("main", "plugin:updater|check"), (json{{"err", "plugin updater not found"}}));
  EXPECT_EQ(invoke("toast", "plugin:log|log"), (json{{"err", "Command plugin:log|log not allowed by ACL"}}));
  // Without the "|command" part there is nothing to look up in the set, and the call is refused
  // like a forbidden one.
  EXPECT_EQ(invoke("main", "plugin:app"), (json{{"err", "Command plugin:app not allowed by ACL"}}));
}

TEST_F(Bridge, EveryCallIsAnsweredExactlyOnce) {
  // The names are borrowed from services whose commands main is allowed to call, so the calls get
  // past the permission check and reach the scripted service.
  host.host().services().add(std::make_shared<ScriptedService>("dialog", ScriptedService::Mode::Drop));
  host.host().services().add(std::make_shared<ScriptedService>("deep-link", ScriptedService::Mode::Twice));
  // The bridge fills in an error for a call that was let go unanswered. After a double reply only
  // the first gets through, and call() itself checks that there was one.
  EXPECT_EQ(invoke("main", "plugin:dialog|open"), (json{{"err", "no answer from plugin:dialog|open"}}));
  EXPECT_EQ(invoke("main", "plugin:deep-link|get_current"), (json{{"ok", "first"}}));
}

TEST_F(Bridge, AppService) {
  EXPECT_EQ(invoke("main", "plugin:app|identifier"), (json{{"ok", "com.velnor"}}));
  EXPECT_EQ(invoke("main", "plugin:app|bundle_type"), (json{{"ok", "deb"}}));
  EXPECT_EQ(invoke("main", "plugin:app|framework_version"), (json{{"ok", "WebKitGTK 2.50.6"}}));
  // The id handed out here is what remove_listener expects back.
  auto id = invoke("main", "plugin:app|register_listener", {{"event", "back-button"}});
  ASSERT_TRUE(id["ok"].is_number_unsigned());
  EXPECT_EQ(invoke("main", "plugin:app|remove_listener", {{"id", id["ok"]}}), (json{{"ok", nullptr}}));
  EXPECT_TRUE(invoke("main", "plugin:app|register_listener").contains("err"));
}

TEST_F(Bridge, EventsReachOnlyListeningWindows) {
  auto id = invoke("main", "plugin:event|listen", {{"event", "ping"}});
  ASSERT_TRUE(id["ok"].is_number_unsigned());
  // Capsule listens to a different event, so it is there to show that ping is not sent to
  // everyone.
  invoke("capsule", "plugin:event|listen", {{"event", "other"}});

  EXPECT_EQ(invoke("translation", "plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}),
            (json{{"ok", nullptr}}));
  auto delivered = pages.take();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, "main");
  EXPECT_EQ(delivered[0].second, services::EventService::delivery_script("ping", {{"n", 1}}));

  // Naming a window does not override its subscriptions: capsule is addressed but gets nothing,
  // since it never asked for ping.
  invoke("capsule", "plugin:event|emit_to", {{"target", "capsule"}, {"event", "ping"}});
  EXPECT_TRUE(pages.take().empty()) << "capsule does not listen to ping";

  ASSERT_TRUE(host.host().app().emit("other", json("x")));
  ASSERT_TRUE(host.host().app().emit_to("main", "other", json("x")).ok());
  delivered = pages.take();
  ASSERT_EQ(delivered.size(), 0u) << "host events go through the host's own sink in this test host";
  // Without a target the event goes to each window that listens to it, which for "other" is
  // capsule alone.
  ASSERT_TRUE(events->emit(std::nullopt, "other", json("x")));
  delivered = pages.take();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, "capsule");

  // The listener is removed by event name and id together, and the same emit as before then
  // reaches nobody.
  EXPECT_EQ(invoke("main", "plugin:event|unlisten", {{"event", "ping"}, {"eventId", id["ok"]}}), (json{{"ok", nullptr}}));
  invoke("translation", "plugin:event|emit", {{"event", "ping"}});
  EXPECT_TRUE(pages.take().empty());

  // Drops what a window had subscribed to, as is needed once it is gone.
  events->forget_window("capsule");
  EXPECT_TRUE(events->listening_windows("other").empty());
  EXPECT_TRUE(invoke("main", "plugin:event|listen", {{"event", ""}}).contains("err"));
  EXPECT_TRUE(invoke("main", "plugin:event|emit_to", {{"event", "x"}}).contains("err"));
}

TEST(EventDelivery, ScriptIsAsciiJsonWhateverThePayload) {
  // The payload combines U+2028, which older JavaScript takes as a line end inside a string, with
  // a byte that is not valid UTF-8. The first must come out escaped, the second as the replacement
  // character.
  auto script = services::EventService::delivery_script("a:b", json("\u2028</script>\xff"));
  // The loop variable has to be unsigned: where char is signed, bytes from 0x80 up would be
  // negative and pass the comparison.
  for (unsigned char c : script) EXPECT_LT(c, 0x80);
  EXPECT_NE(script.find(R"({"event":"a:b","payload":"\u2028</script>\ufffd"})"), std::string::npos);
}

TEST_F(Bridge, WindowServiceOnTheCallersWindow) {
  EXPECT_EQ(invoke("translation", "plugin:window|is_visible"), (json{{"ok", false}}));
  EXPECT_EQ(invoke("translation", "plugin:window|show"), (json{{"ok", nullptr}}));
  EXPECT_EQ(invoke("translation", "plugin:window|is_visible"), (json{{"ok", true}}));
  EXPECT_EQ(invoke("translation", "plugin:window|set_position", {{"x", 10}, {"y", 20}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(invoke("translation", "plugin:window|outer_position"), (json{{"ok", {{"x", 10}, {"y", 20}}}}));
  // A label in the arguments redirects the command to another window. Without it, the caller's own
  // window is meant.
  EXPECT_EQ(invoke("main", "plugin:window|set_size", {{"label", "capsule"}, {"width", 320}, {"height", 60}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(invoke("capsule", "plugin:window|inner_size"), (json{{"ok", {{"width", 320}, {"height", 60}}}}));
  EXPECT_EQ(invoke("main", "plugin:window|center"), (json{{"ok", nullptr}}));
  // These are the margins that centring a 1000 by 840 window leaves on the 1920 by 1080 monitor:
  // (1920 - 1000) / 2 is 460 and (1080 - 840) / 2 is 120.
  EXPECT_EQ(invoke("main", "plugin:window|outer_position"), (json{{"ok", {{"x", 460}, {"y", 120}}}}));
  EXPECT_EQ(invoke("main", "plugin:window|set_position", {{"x", 1}, {"y", 2}, {"unit", "inches"}}),
            (json{{"err", "invalid args `unit` for command `set_position`: expected \"physical\" or \"logical\""}}));
  EXPECT_EQ(invoke("main", "plugin:window|set_skip_taskbar", {{"skip", "yes"}}),
            (json{{"err", "invalid args `skip` for command `set_skip_taskbar`: expected a boolean"}}));
  // The ocr label passes the permission check, but no such window exists in this host, so the
  // service reports that.
  EXPECT_EQ(invoke("ocr", "plugin:window|is_visible"), (json{{"err", "window not found: ocr"}}));
  auto monitors = invoke("main", "plugin:window|available_monitors")["ok"];
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0]["size"], (json{{"width", 1920}, {"height", 1080}}));
  // A point outside every monitor is an ordinary answer, null, and not an error.
  EXPECT_EQ(invoke("main", "plugin:window|monitor_from_point", {{"x", 5000}, {"y", 0}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(invoke("main", "plugin:window|get_all_windows")["ok"], (json{"capsule", "main", "translation"}));

  std::vector<platform::WindowEventKind> heard;
  // Has to be registered before the close call, because the request is only seen as an event.
  host.fake().add_event_listener([&](const platform::WindowEvent& e) {
    if (e.label == "capsule") heard.push_back(e.kind);
  });
  EXPECT_EQ(invoke("capsule", "plugin:window|close"), (json{{"ok", nullptr}}));
  EXPECT_EQ(heard, std::vector{platform::WindowEventKind::CloseRequested});
  EXPECT_TRUE(host.fake().exists("capsule")) << "the host decides what a close request does";
  EXPECT_EQ(invoke("capsule", "plugin:window|minimize"), (json{{"ok", nullptr}}));
  EXPECT_EQ(invoke("capsule", "plugin:window|is_minimized"), (json{{"ok", true}}));
  EXPECT_EQ(invoke("capsule", "plugin:window|unminimize"), (json{{"ok", nullptr}}));
  EXPECT_EQ(invoke("capsule", "plugin:window|is_minimized"), (json{{"ok", false}}));
}

TEST_F(Bridge, WebviewService) {
  EXPECT_EQ(invoke("capsule", "plugin:webview|webview_size"), (json{{"ok", {{"width", 300}, {"height", 50}}}}));
  // The position is relative to the window that holds the view, so it is the origin wherever the
  // window stands.
  EXPECT_EQ(invoke("capsule", "plugin:webview|webview_position"), (json{{"ok", {{"x", 0}, {"y", 0}}}}));
  EXPECT_EQ(invoke("main", "plugin:webview|get_all_webviews")["ok"].size(), 3u);
  EXPECT_EQ(invoke("translation", "plugin:webview|internal_toggle_devtools"), (json{{"ok", nullptr}}));
  EXPECT_EQ(inspected, std::vector<std::string>{"translation"});
  EXPECT_EQ(invoke("ocr", "plugin:webview|webview_size"), (json{{"err", "webview not found: ocr"}}));
}

// Asks the service directly, without the router, for every window command main is allowed to call.
// A command added to the permissions but not to the service fails here.
TEST_F(Bridge, WindowServiceAnswersEveryGrantedWindowCommand) {
  WindowService service(host.host().app());
  for (const auto& key : host.host().app().context().permissions->allowed_commands("main")) {
    // The prefix is 14 characters long, the same count that substr cuts off below to leave the
    // bare command name.
    if (key.rfind("plugin:window|", 0) != 0) continue;
    app::ShellCall call{key.substr(14), json::object(), "main", [](commands::CommandResult) {}};
    auto result = service.answer(call);
    if (!result) {
      // The arguments are empty, so many commands fail for lack of them. That is fine: only the
      // error for an unknown command counts.
      EXPECT_EQ(result.error().get<std::string>().find("is not a command of the window service"), std::string::npos)
          << key;
    }
  }
}

}  // namespace
}  // namespace velnor::bridge
