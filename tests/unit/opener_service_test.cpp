// The "opener" shell service: which URLs the permission scopes let through,
// what reaches the desktop's opener, reveal checks, and the link-click rule.
#include "services/opener_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/link_clicks.h"
#include "permission_sets.h"
#include "platform/linux/gio_opener.h"
#include "shell_call_helper.h"
#include "test_env.h"

namespace velnor::services {
namespace {

using testing::call_service;
using testing::error_text;

// Tests the opener service from the permission check down to the desktop. open fetches the grant
// that the real permission tables give a window and calls the service with it, while reveal calls
// without one. The fake desktop records each URL and path list it receives, so the tests can check
// both the answer and what got through. The last tests use the Linux opener itself and the rule
// that decides what a link click does.
class OpenerServiceTest : public ::testing::Test {
 protected:
  testing::TempProfile profile;
  testing::TestHost t;
  OpenerService service{t.host().app()};
  permissions::PermissionAuthority authority = permissions::PermissionAuthority::build();

  // The grant the bridge hands over for this window's open_url call.
  permissions::Grant grant_of(const std::string& window) {
    // A refused check is recorded as a test failure, and an empty grant is returned so that the
    // missing value is never dereferenced.
    auto grant = authority.check("plugin:opener|open_url", window, true);
    EXPECT_TRUE(grant.ok()) << window;
    return grant ? *grant : permissions::Grant{};
  }

  // The URL is written into extra last, so it replaces any url already there. Grant and call use
  // the same window name, as the scopes are looked up per window.
  commands::CommandResult open(const std::string& url, const std::string& window = "main", json extra = json::object()) {
    extra["url"] = url;
    return call_service(service, "open_url", extra, grant_of(window), window);
  }

  commands::CommandResult reveal(json args) { return call_service(service, "reveal_item_in_dir", std::move(args)); }
};

TEST_F(OpenerServiceTest, OpensWhatTheScopesAdmitAndRefusesTheRest) {
  struct Case {
    std::string url;
    std::string window;
    bool allowed;
  };
  // Matching is exact in two ways seen here: ms-settings:privacy passes while
  // ms-settings:privacy-webcam does not, so it is no prefix match, and an upper-case HTTPS is
  // refused. screenshot-3 shows that numbered windows get a grant too.
  const Case cases[] = {
      {"https://example.com/docs?q=1", "main", true},
      {"http://example.com:8080/", "translation", true},
      {"mailto:help@example.com", "capsule", true},
      {"tel:+441234567", "main", true},
      {"ms-settings:privacy", "main", true},
      {"ms-settings:privacy", "screenshot-3", true},
      {"ms-settings:display", "main", false},
      {"ms-settings:privacy-webcam", "main", false},
      {"file:///etc/passwd", "main", false},
      {"javascript:alert(1)", "main", false},
      {"velnor://localhost/main", "main", false},
      {"HTTPS://example.com", "main", false},
      {"", "main", false},
  };
  for (const auto& c : cases) {
    auto result = open(c.url, c.window);
    if (c.allowed) {
      EXPECT_TRUE(result.ok()) << c.url << ": " << error_text(result);
    } else {
      EXPECT_EQ(error_text(result), "Not allowed to open url " + c.url);
    }
  }
  // Only the allowed URLs arrive, unchanged and in call order. ms-settings:privacy is there twice
  // because two windows opened it, and repeats are not merged.
  EXPECT_EQ(t.fake().opened_urls(),
            (std::vector<std::string>{"https://example.com/docs?q=1", "http://example.com:8080/",
                                      "mailto:help@example.com", "tel:+441234567", "ms-settings:privacy",
                                      "ms-settings:privacy"}));
}

TEST_F(OpenerServiceTest, WithoutAMatchingGrantNothingOpens) {
  // Calls the service directly instead of through open, which would have fetched a grant. Even an
  // ordinary https address is refused then.
  EXPECT_EQ(error_text(call_service(service, "open_url", {{"url", "https://example.com"}})),
            "Not allowed to open url https://example.com");
  EXPECT_TRUE(t.fake().opened_urls().empty());
}

TEST_F(OpenerServiceTest, RefusesANamedProgramAndBadArguments) {
  EXPECT_EQ(error_text(open("https://example.com", "main", {{"with", "firefox"}})),
            "opening a url with a named program is not allowed");
  // A null program counts as none given, so the call goes through as usual.
  EXPECT_TRUE(open("https://example.com", "main", {{"with", nullptr}}).ok());
  // The grant is a valid one here, so the refusal comes from the argument check and not from the
  // scopes.
  EXPECT_EQ(error_text(call_service(service, "open_url", json::object(), grant_of("main"))),
            "invalid args `url` for command `plugin:opener|open_url`: missing required key url");
  EXPECT_EQ(error_text(call_service(service, "open_url", {{"url", 7}}, grant_of("main"))),
            "invalid args `url` for command `plugin:opener|open_url`: expected a string");
  EXPECT_EQ(t.fake().opened_urls(), std::vector<std::string>{"https://example.com"});
}

TEST_F(OpenerServiceTest, PassesOnTheOpenersOwnFailure) {
  // The text must come back word for word, with no prefix, since it is what tells the user why
  // nothing opened.
  t.fake().inject_failure("open_url", "no application is set to open ms-settings: links");
  EXPECT_EQ(error_text(open("ms-settings:privacy")), "no application is set to open ms-settings: links");
}

TEST_F(OpenerServiceTest, RevealsExistingAbsolutePaths) {
  auto logs = profile.dir() / "logs";
  std::filesystem::create_directories(logs);
  std::ofstream(logs / "Velnor.log") << "x";
  std::string file = (logs / "Velnor.log").string();
  EXPECT_TRUE(reveal({{"paths", {file}}}).ok());
  // A single path may be given as path instead of paths, and its trailing slash is dropped before
  // it reaches the desktop.
  EXPECT_TRUE(reveal({{"path", logs.string() + "/"}}).ok());
  // The /./ is normalised away, and both paths travel in one request in the order given.
  EXPECT_TRUE(reveal({{"paths", {logs.string() + "/./Velnor.log", logs.string()}}}).ok());
  EXPECT_EQ(t.fake().revealed(), (std::vector<std::vector<std::string>>{
                                     {file}, {logs.string()}, {file, logs.string()}}));
}

TEST_F(OpenerServiceTest, RevealRefusesMissingRelativeAndEmptyPaths) {
  std::string missing = (profile.dir() / "nope.log").string();
  EXPECT_EQ(error_text(reveal({{"paths", {missing}}})), "path does not exist: " + missing);
  // The first path is fine and the second is not, and the whole call is refused. The empty record
  // at the end of the test shows that paths are all checked before anything is revealed.
  EXPECT_EQ(error_text(reveal({{"paths", {profile.dir().string(), "logs/Velnor.log"}}})),
            "path is not absolute: logs/Velnor.log");
  // An empty list and a missing key are different mistakes with different messages: the first is
  // well-formed but has nothing to reveal.
  EXPECT_EQ(error_text(reveal({{"paths", json::array()}})), "no path to reveal");
  EXPECT_EQ(error_text(reveal(json::object())),
            "invalid args `paths` for command `plugin:opener|reveal_item_in_dir`: missing required key paths");
  EXPECT_EQ(error_text(reveal({{"paths", {1}}})),
            "invalid args `paths` for command `plugin:opener|reveal_item_in_dir`: expected a list of strings");
  EXPECT_TRUE(t.fake().revealed().empty());
}

TEST_F(OpenerServiceTest, LinksLeavingThePageGoToTheDefaultHandler) {
  ASSERT_TRUE(t.fake().follow_external_link("https://example.com/help"));
  // The URL may arrive after follow_external_link has returned, so the loop polls every 5 ms and
  // gives up after 5 seconds. It ends as soon as something was opened.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (t.fake().opened_urls().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(t.fake().opened_urls(), std::vector<std::string>{"https://example.com/help"});
}

// Nothing handles ms-settings: on Linux; the desktop opener says so instead of succeeding.
TEST(GioOpener, ASchemeWithoutHandlerFailsClearly) {
  platform::GioOpener opener;
  EXPECT_EQ(opener.open_url("ms-settings:privacy").error(), "no application is set to open ms-settings: links");
  // Text without a scheme is turned away as no URL at all, before any question of a handler.
  EXPECT_EQ(opener.open_url("no scheme here").error(), "not a URL: no scheme here");
}

// A started program runs on its own with exactly the arguments given, no shell between.
TEST(GioOpener, StartsAProgramDetachedWithItsArguments) {
  testing::TempProfile profile;
  std::filesystem::path out = profile.root().parent_path() / "spawned.txt";
  platform::GioOpener opener;
  // After -c and the script, sh takes the next argument as $0, so the text becomes $1 and the
  // output path $2. The text holds ?, ; and $(x), which another shell on the way would act on, so
  // it only arrives whole if none is involved.
  ASSERT_TRUE(opener.spawn_detached("sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", "? hello world; $(x)", out.string()}).ok());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string written;
  // The redirection creates the file before printf fills it, so an empty file means the program is
  // not done yet and the loop reads again.
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(out);
    if (in && std::getline(in, written) && !written.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(written, "? hello world; $(x)");
  // A program that cannot be started must be reported to the caller, even though a started one is
  // left to run alone.
  EXPECT_FALSE(opener.spawn_detached("/nonexistent/browser", {}).ok());
}

TEST(LinkClickDecision, OpensWebAndContactLinksOutsideAndDropsOtherSchemes) {
  using app::LinkClickAction;
  struct Case {
    const char* url;
    bool new_window, ctrl, shift;
    LinkClickAction expected;
  };
  // A plain click navigates in place. A new window, Ctrl or Shift hands the link to the scheme
  // check: web, mailto and tel links go outside, others are dropped. Case is ignored here, unlike
  // in the permission scopes, and the whole scheme is compared, so https-evil does not pass as
  // https.
  const Case cases[] = {
      {"https://example.com", false, false, false, LinkClickAction::Navigate},
      {"velnor://localhost/settings", false, false, false, LinkClickAction::Navigate},
      {"https://example.com", true, false, false, LinkClickAction::OpenExternally},
      {"http://example.com", false, true, false, LinkClickAction::OpenExternally},
      {"mailto:a@example.com", false, false, true, LinkClickAction::OpenExternally},
      {"tel:+1555", true, true, true, LinkClickAction::OpenExternally},
      {"HTTPS://EXAMPLE.COM", true, false, false, LinkClickAction::OpenExternally},
      {"velnor://localhost/settings", true, false, false, LinkClickAction::Ignore},
      {"file:///etc/passwd", false, true, false, LinkClickAction::Ignore},
      {"javascript:alert(1)", true, false, false, LinkClickAction::Ignore},
      {"ms-settings:privacy", false, false, true, LinkClickAction::Ignore},
      {"https-evil:x", true, false, false, LinkClickAction::Ignore},
      {"about:blank", true, false, false, LinkClickAction::Ignore},
      {"", true, false, false, LinkClickAction::Ignore},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::decide_link_click({c.url, c.new_window, c.ctrl, c.shift}), c.expected)
        << c.url << " new_window=" << c.new_window << " ctrl=" << c.ctrl << " shift=" << c.shift;
  }
}

}  // namespace
}  // namespace velnor::services
