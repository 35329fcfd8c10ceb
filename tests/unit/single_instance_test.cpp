// Single instance over the runtime folder's socket, and what the running
// instance does with a forwarded launch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>

#include "shell/launch_files.h"
#include "platform/linux/single_instance_socket.h"
#include "services/deep_link_service.h"
#include "shell/single_instance.h"
#include "test_env.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;
using platform::HandOver;

// Tests the hand-over of a second launch to the running instance, first over a real socket in a
// temporary folder, then the reaction to it. In the socket tests claim_first takes the instance, a
// listener passes launches to Received, and the test waits for them there. ForwardFixture skips
// the socket and calls on_second_instance directly, then looks at the window, the emitted events
// and the queue of install files. A listener has to be reset before its Received goes away,
// because the handler points into it.
fs::path temp_dir() {
  std::string templ = (fs::temp_directory_path() / "velnor-si-XXXXXX").string();
  return fs::path(mkdtemp(templ.data()));
}

struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<HandOver> launches;
  bool wait_for(size_t n) {
    std::unique_lock lock(mutex);
    // Launches arrive on another thread, so the wait is bounded at five seconds; a lost launch
    // gives false instead of a hang.
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return launches.size() >= n; });
  }
  platform::SingleInstanceListener::Handler handler() {
    return [this](HandOver h) {
      std::lock_guard lock(mutex);
      launches.push_back(std::move(h));
      cv.notify_all();
    };
  }
};

std::unique_ptr<platform::SingleInstanceListener> claim_first(const fs::path& dir) {
  auto claim = platform::claim_single_instance(dir, "com.velnor-test", {{"velnor"}, "/"});
  EXPECT_TRUE(claim);
  // A claim yields either a listener, for the first instance, or a note that the launch was
  // forwarded. Here only the listener will do, so the lock must be free.
  auto* listener = std::get_if<std::unique_ptr<platform::SingleInstanceListener>>(&*claim);
  EXPECT_TRUE(listener);
  return listener ? std::move(*listener) : nullptr;
}

TEST(SingleInstanceTest, SecondLaunchIsHandedOverUnchanged) {
  auto dir = temp_dir();
  auto first = claim_first(dir);
  Received received;
  first->start(received.handler());

  // Spaces inside arguments and folder, and a scheme in capitals, show that the transfer keeps the
  // argument boundaries and changes no text.
  HandOver launch{{"/usr/bin/velnor", "VELNOR://auth/callback?code=abc&state=x y", "a b.velnorext"}, "/home/u/Down loads"};
  auto second = platform::claim_single_instance(dir, "com.velnor-test", launch);
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<platform::ForwardedToRunningInstance>(*second));
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.launches[0].args, launch.args);
  EXPECT_EQ(received.launches[0].cwd, launch.cwd);
  first.reset();
  fs::remove_all(dir);
}

TEST(SingleInstanceTest, RefusesPeersOfAnotherUser) {
  auto dir = temp_dir();
  auto first = claim_first(dir);
  Received received;
  // Two answers have to be refused: a user id one above our own, and no credentials at all.
  std::vector<std::optional<platform::PeerCredentials>> answers = {
      platform::PeerCredentials{static_cast<uint32_t>(geteuid()) + 1, 4242}, std::nullopt};
  std::atomic<size_t> next{0};
  // The second argument replaces the lookup of the peer's credentials, so no second user account
  // is needed. The counter is atomic because the lookup can run on the listener's thread.
  first->start(received.handler(), [&](int) { return answers[next++ % answers.size()]; });
  for (size_t i = 0; i < answers.size(); ++i) {
    // Writes to the socket directly rather than through a claim, so that the sender's own error
    // text can be checked.
    auto sent = platform::send_hand_over(first->socket_path(), {{"velnor", "velnor://auth/callback"}, "/"},
                                         std::chrono::milliseconds(2000));
    ASSERT_FALSE(sent);
    // The refusing side closes at once, so the sender sees that either while
    // it still writes or when it waits for the acknowledgement.
    EXPECT_TRUE(sent.error() == "the running instance did not accept the launch" ||
                sent.error() == "the running instance did not read the launch")
        << sent.error();
  }
  EXPECT_TRUE(received.launches.empty());
  first.reset();
  fs::remove_all(dir);
}

TEST(SingleInstanceTest, LeftoverSocketOfAFinishedInstanceIsReplaced) {
  auto dir = temp_dir();
  // A plain file under the socket's name stands for what a finished instance left. No lock is held
  // with it, so the claim has to succeed and replace it.
  std::ofstream(dir / "com.velnor-test.sock") << "stale";
  auto first = claim_first(dir);
  ASSERT_TRUE(first);
  first.reset();
  EXPECT_FALSE(fs::exists(dir / "com.velnor-test.sock"));
  auto again = claim_first(dir);  // the lock went with the first instance
  EXPECT_TRUE(again);
  again.reset();
  fs::remove_all(dir);
}

TEST(SingleInstanceTest, RuntimeFolderMustBePrivate) {
  auto dir = temp_dir();
  auto loose = dir / "loose";
  fs::create_directory(loose);
  chmod(loose.c_str(), 0777);
  // An existing folder open to everybody is accepted, but only after its mode has been tightened
  // from 0777 to 0700.
  EXPECT_TRUE(platform::ensure_private_dir(loose));
  struct stat st{};
  stat(loose.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::create_directory_symlink(loose, dir / "link");
  // The link is refused although the folder it points to is private by now: the path itself must
  // be a real folder.
  EXPECT_FALSE(platform::ensure_private_dir(dir / "link"));
  fs::remove_all(dir);
}

TEST(SingleInstanceTest, NameDependsOnTheProfile) {
  // The application id is the same in both names; only the profile folder differs, so two profiles
  // can run side by side.
  EXPECT_NE(single_instance_name("com.velnor", "/home/a/.local/share/Velnor"),
            single_instance_name("com.velnor", "/tmp/p/Velnor"));
  EXPECT_EQ(single_instance_name("com.velnor", "/x").rfind("com.velnor-", 0), 0u);
}

struct ForwardFixture {
  testing::TempProfile profile;
  testing::TestHost host;
  // Built after the host, whose app it uses; members are initialised in the order they are
  // declared.
  services::DeepLinkService deep_links{host.host().app(), {"velnor"}, {"velnor"}};
  // Clears the process-wide queue, so that only files forwarded in this test are found in it.
  ForwardFixture() { launch::take_pending_install_files(); }
  std::vector<testing::NullEvents::Emitted> emitted(const std::string& event) {
    std::vector<testing::NullEvents::Emitted> out;
    for (const auto& e : host.events().emitted) {
      if (e.event == event) out.push_back(e);
    }
    return out;
  }
  bool main_visible() { return host.fake().state("main")->visible; }
};

TEST(SingleInstanceTest, ForwardedLinkShowsMainAndReachesItsPage) {
  ForwardFixture f;
  // The scheme is recognised in capitals, yet the link is passed on exactly as it was typed.
  const std::string link = "VELNOR://auth/callback?code=abc&state=s1";
  on_second_instance(f.host.host().app(), &f.deep_links, {"/usr/bin/velnor", link}, "/home/u");
  EXPECT_TRUE(f.main_visible());
  auto forwarded = f.emitted("deep-link:single-instance-urls");
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].target, std::optional<std::string>("main"));
  EXPECT_EQ(forwarded[0].payload, json::array({link}));
  ASSERT_EQ(f.emitted("deep-link://new-url").size(), 1u);
  // The forwarded link also becomes the service's current one, although the service was started
  // without any link.
  EXPECT_EQ(f.deep_links.current(), std::optional<std::vector<std::string>>({link}));
  EXPECT_TRUE(f.emitted("extension:open-install-files").empty());
}

TEST(SingleInstanceTest, AutostartLaunchStaysHiddenButForwardsEverything) {
  ForwardFixture f;
  on_second_instance(f.host.host().app(), &f.deep_links,
                     {"/usr/bin/velnor", "--autostart", "velnor://extensions/install?id=a", "pack.velnorext",
                      "/abs/b.velnorext"},
                     "/home/u/Downloads");
  EXPECT_FALSE(f.main_visible());
  EXPECT_EQ(f.emitted("deep-link:single-instance-urls").size(), 1u);
  auto files = f.emitted("extension:open-install-files");
  ASSERT_EQ(files.size(), 1u);
  // A relative name is resolved against the second launch's folder, not this process's:
  // pack.velnorext becomes /home/u/Downloads/pack.velnorext. The absolute path stays as it is.
  EXPECT_EQ(files[0].payload, json::array({"/home/u/Downloads/pack.velnorext", "/abs/b.velnorext"}));
  // The files are queued as well as announced, so a page that was not listening yet can still
  // fetch them.
  EXPECT_EQ(launch::take_pending_install_files(),
            (std::vector<std::string>{"/home/u/Downloads/pack.velnorext", "/abs/b.velnorext"}));
}

TEST(SingleInstanceTest, DeepLinkServiceAnswersItsCurrentLink) {
  testing::TempProfile profile;
  testing::TestHost host;
  services::DeepLinkService none(host.host().app(), {"velnor"}, {"velnor", "--autostart"});
  services::DeepLinkService started(host.host().app(), {"velnor"}, {"velnor", "https://x", "velnor://auth/callback"});
  auto ask = [](services::DeepLinkService& s, const std::string& cmd) {
    std::optional<commands::CommandResult> answer;
    s.handle(app::ShellCall{cmd, json::object(), "main", [&](commands::CommandResult r) { answer = std::move(r); }});
    // Reads the answer without waiting, which works only because this service calls back before
    // handle returns.
    return std::move(*answer);
  };
  EXPECT_EQ(ask(none, "get_current").value(), json(nullptr));
  EXPECT_EQ(ask(started, "get_current").value(), json::array({"velnor://auth/callback"}));
  EXPECT_FALSE(ask(started, "register"));
}

}  // namespace
}  // namespace velnor
