// Package paths from launch arguments and the pending install queue.
#include <gtest/gtest.h>

#include "shell/launch_files.h"
#include "test_env.h"

namespace velnor::launch {
namespace {

using Paths = std::vector<std::string>;

TEST(LaunchFilesTest, CollectsPackagePathsFromArguments) {
  struct Case {
    Paths args;
    Paths expected;
  };
  // The extension matches in any case, but the path keeps its own spelling. Surrounding blanks are
  // trimmed, and file URLs are percent-decoded and accepted only with an empty or localhost host.
  // A path inside an --install= option is not picked up, the extension must come last, and a
  // repeated path is kept at its first place.
  const Case cases[] = {
      {{"/usr/bin/velnor", "--autostart", "/home/A/Downloads/Pack.VELNOREXT"}, {"/home/A/Downloads/Pack.VELNOREXT"}},
      {{"/usr/bin/velnor", "  /tmp/a.velnorext \t"}, {"/tmp/a.velnorext"}},
      {{"/usr/bin/velnor", "--install=/tmp/a.velnorext"}, {}},
      {{"/usr/bin/velnor", "file:///tmp/My%20Packs/a.velnorext"}, {"/tmp/My Packs/a.velnorext"}},
      {{"/usr/bin/velnor", "file://localhost/tmp/a.velnorext"}, {"/tmp/a.velnorext"}},
      {{"/usr/bin/velnor", "file://server/share/a.velnorext"}, {}},
      {{"/usr/bin/velnor", "https://example.com/a.velnorext"}, {}},
      {{"/usr/bin/velnor", "pack.velnorext"}, {"pack.velnorext"}},
      {{"/usr/bin/velnor", "dir/pack.velnorext"}, {"dir/pack.velnorext"}},
      {{"/usr/bin/velnor", "/tmp/a.velnorext.txt", "/tmp/a.zip", "", "   "}, {}},
      {{"/usr/bin/velnor", "/tmp/a.velnorext", "/tmp/b.velnorext", "/tmp/a.velnorext"},
       {"/tmp/a.velnorext", "/tmp/b.velnorext"}},
      {{"/usr/bin/velnor", "velnor://extensions/install?id=x"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_launch_package_files(c.args), c.expected) << c.args.back();
}

TEST(LaunchFilesTest, ResolvesRelativePathsAgainstTheLaunchDirectory) {
  // Duplicates are judged after the paths are resolved: "./pack.velnorext" becomes the same path
  // as the first entry and is dropped, so four inputs give three. Absolute paths pass through
  // unchanged.
  EXPECT_EQ(resolve_against({"pack.velnorext", "../up/b.velnorext", "/abs/c.velnorext", "./pack.velnorext"},
                            "/home/u/Downloads"),
            (Paths{"/home/u/Downloads/pack.velnorext", "/home/u/up/b.velnorext", "/abs/c.velnorext"}));
  // With no launch directory known, a relative path stays as it is.
  EXPECT_EQ(resolve_against({"pack.velnorext"}, ""), (Paths{"pack.velnorext"}));
}

TEST(LaunchFilesTest, QueueKeepsEachPathOnceUntilTaken) {
  // The queue is shared by the whole process, so whatever an earlier test left in it is thrown
  // away first.
  take_pending_install_files();
  EXPECT_TRUE(take_pending_install_files().empty());
  queue_pending_install_files({"/a.velnorext", "/b.velnorext", "/a.velnorext"});
  // "/b.velnorext" is already waiting, so only "/c.velnorext" is added: duplicates are dropped
  // across calls as well as within one, and first-seen order is kept.
  queue_pending_install_files({"/b.velnorext", "/c.velnorext"});
  EXPECT_EQ(take_pending_install_files(), (Paths{"/a.velnorext", "/b.velnorext", "/c.velnorext"}));
  EXPECT_TRUE(take_pending_install_files().empty());
  // Only waiting paths block a repeat; once taken, the same path can be queued again.
  queue_pending_install_files({"/a.velnorext"});
  EXPECT_EQ(take_pending_install_files(), (Paths{"/a.velnorext"}));
}

TEST(LaunchFilesTest, ForwardSendsOneEventToMainAndLeavesTheQueue) {
  testing::TempProfile profile;
  testing::TestHost host;
  take_pending_install_files();
  queue_pending_install_files({"/a.velnorext", "/b.velnorext"});
  forward_install_files(host.host().app(), {"/a.velnorext", "/b.velnorext"}, "single-instance");
  // An empty list must emit nothing, which is why exactly one event is expected below.
  forward_install_files(host.host().app(), {}, "single-instance");
  ASSERT_EQ(host.events().emitted.size(), 1u);
  const auto& e = host.events().emitted[0];
  EXPECT_EQ(e.target, std::optional<std::string>("main"));
  EXPECT_EQ(e.event, "extension:open-install-files");
  EXPECT_EQ(e.payload, json::array({"/a.velnorext", "/b.velnorext"}));
  // Forwarding neither drained the queue nor doubled its entries: the page can still fetch both
  // paths through this command after the event was sent.
  EXPECT_EQ(host.call("extension_take_pending_install_files").value(), json::array({"/a.velnorext", "/b.velnorext"}));
}

}  // namespace
}  // namespace velnor::launch
