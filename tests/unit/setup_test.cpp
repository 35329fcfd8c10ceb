// The setup routine's start-hidden outcome and the capsule trigger configuration.
#include <gtest/gtest.h>

#include <fstream>

#include "hooks/capsule_hooks_config.h"
#include "hooks/hook_threads.h"
#include "shell/launch_args.h"
#include "shell/launch_files.h"
#include "setup.h"
#include "test_env.h"

namespace velnor {
namespace {

using hooks::CapsuleHooksConfig;

// Checks how stored settings turn into the capsule trigger configuration, and which windows and
// hook state a complete setup leaves behind. Parsing is tested by calling the loader directly; the
// other tests use SetupRun, which prepares the settings file and launch arguments, runs setup_app
// on a test host and cleans up at its end. Launch arguments, queued install files and hook state
// belong to the whole process, so one run has to end before the next starts.
TEST(SetupTest, CapsuleConfigTakesEachMemberOfTheRightTypeOnItsOwn) {
  CapsuleHooksConfig defaults;
  EXPECT_EQ(hooks::load_capsule_hooks_config(std::nullopt), defaults);
  EXPECT_EQ(hooks::load_capsule_hooks_config(json("on")), defaults);
  EXPECT_EQ(hooks::load_capsule_hooks_config(json::array({1})), defaults);
  EXPECT_EQ(hooks::load_capsule_hooks_config(json{{"enabled", "no"}}), defaults);

  // Each member is judged alone: ctrlX holds the number 1 instead of a boolean and is ignored,
  // while its neighbours still count.
  auto c = hooks::load_capsule_hooks_config(json{{"enabled", false},
                                                 {"presetTriggers", {{"ctrlA", true}, {"ctrlC", true}, {"ctrlX", 1}}},
                                                 {"textSelectionEnabled", true},
                                                 {"longPressEnabled", false},
                                                 {"blacklist", {"notepad.exe", 3, nullptr, {{"a", 1}}, "code"}},
                                                 {"whitelist", "x"}});
  EXPECT_FALSE(c.enabled);
  // The list has a fixed order of its own: Ctrl+C comes first although ctrlA is written first in
  // the settings.
  EXPECT_EQ(c.trigger_keys, (std::vector<std::string>{"Ctrl+C", "Ctrl+A"}));
  EXPECT_TRUE(c.text_selection_enabled);
  EXPECT_FALSE(c.long_press_enabled);
  EXPECT_TRUE(c.mouse_double_click_enabled);
  // Entries that are not strings drop out one by one; the number, the null and the object do not
  // spoil the list. A whitelist that is no list at all stays empty.
  EXPECT_EQ(c.blacklist, (std::vector<std::string>{"notepad.exe", "code"}));
  EXPECT_TRUE(c.whitelist.empty());
  EXPECT_EQ(hooks::describe_startup_config(c),
            "[HooksConfig] startup enabled=false trigger_keys=[\"Ctrl+C\", \"Ctrl+A\"], double_click=true, "
            "drag_select=true, triple_click=true, shift_click_select=true, long_press=false, text_selection=true, "
            "blacklist=[\"notepad.exe\", \"code\"]");
}

// Runs setup over the double with the given launch arguments.
struct SetupRun {
  testing::TempProfile profile;
  // Member initialisers run before the constructor's body, so this copies the arguments before the
  // body replaces them.
  std::vector<std::string> saved_args = launch_args();
  // A pointer, because the host may be built only after the settings file and the launch arguments
  // are in place.
  std::unique_ptr<testing::TestHost> host;

  explicit SetupRun(std::vector<std::string> args, std::optional<json> settings = std::nullopt) {
    if (settings) {
      std::filesystem::create_directories(profile.root() / "config");
      // The unnamed stream is closed at the end of this statement, so the whole file is on disk
      // before setup reads it.
      std::ofstream(profile.root() / "config" / "settings.json") << settings->dump();
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    set_launch_args(static_cast<int>(argv.size()), argv.data());
    // Empties the process-wide queue, so that files left by an earlier test are not taken for this
    // launch's.
    launch::take_pending_install_files();
    host = std::make_unique<testing::TestHost>(json{{"windows", json::object()}});
    // Removes the windows the test host starts with; those found after setup were then created by
    // setup itself.
    for (const auto& label : host->fake().labels()) (void)host->fake().destroy(label);
    auto done = setup_app(host->host(), std::make_shared<RuntimeLogState>(LogLevelRecord{}));
    EXPECT_TRUE(done) << (done ? "" : done.error());
  }
  ~SetupRun() {
    // The destructor's body runs before the members are destroyed, so the threads stop while the
    // host still exists.
    hooks::stop_input_hooks();  // the input threads use this host's platform
    std::vector<char*> argv;
    for (auto& a : saved_args) argv.push_back(a.data());
    set_launch_args(static_cast<int>(argv.size()), argv.data());
  }
  bool main_visible() { return host->fake().state("main")->visible; }
};

TEST(SetupTest, MainWindowFollowsTheStartHiddenDecision) {
  // The temporary run ends with its statement, which puts the old arguments back before the next
  // line starts another.
  EXPECT_FALSE(SetupRun({"velnor", "--autostart"}).main_visible());
  // The flag is compared with its case: "--Autostart" is not recognised and the window shows.
  EXPECT_TRUE(SetupRun({"velnor", "--Autostart"}).main_visible());
  EXPECT_TRUE(SetupRun({"velnor"}).main_visible());
  EXPECT_FALSE(SetupRun({"velnor"}, json{{"app.startHidden", true}}).main_visible());
}

TEST(SetupTest, PackageFileShowsMainEvenWhenItWouldStayHidden) {
  // Two reasons to stay hidden, the flag and the setting, both give way to the package file. Its
  // extension is recognised in capitals too, and the path is queued as typed.
  SetupRun run({"velnor", "--autostart", "/tmp/Pack.VELNOREXT"}, json{{"app.startHidden", true}});
  EXPECT_TRUE(run.main_visible());
  EXPECT_EQ(launch::take_pending_install_files(), (std::vector<std::string>{"/tmp/Pack.VELNOREXT"}));
  // The page takes the queue when it starts; other start-up work may emit its own events.
  std::lock_guard lock(run.host->events().mutex);
  for (const auto& e : run.host->events().emitted) EXPECT_NE(e.event, "extension:open-install-files");
}

TEST(SetupTest, CreatesTheCoreWindowsHiddenAndPublishesTheHookHandle) {
  SetupRun run({"velnor", "--autostart"}, json{{"capsule.config", {{"presetTriggers", {{"ctrlX", true}}}}}});
  for (const char* label : {"main", "translation", "capsule"}) {
    ASSERT_TRUE(run.host->fake().exists(label)) << label;
    EXPECT_FALSE(run.host->fake().state(label)->visible) << label;
  }
  EXPECT_TRUE(run.host->fake().state("capsule")->skip_taskbar);
  EXPECT_TRUE(run.host->fake().state("translation")->skip_taskbar);
  EXPECT_NE(hooks::hook_app_handle(), nullptr);
  // The configuration in the settings has reached the hooks: Ctrl+X is the only key switched on
  // there.
  EXPECT_EQ(hooks::capsule_hooks_config().trigger_keys, (std::vector<std::string>{"Ctrl+X"}));
}

TEST(SetupTest, StartupConfigurationIsReadThroughTheStoreEnvelope) {
  // As the web store writes it: an envelope with its commit record.
  const json settings = {
      {"__revision", 2},
      {"capsule.config",
       {{"__velnorStoreEnvelope", 1}, {"deleted", false}, {"mutationId", "settings.json:a:2:1"},
        {"mutationKeys", {"capsule.config"}}, {"revision", 2}, {"value", {{"enabled", false}}}}},
      {"__lastMutation",
       {{"__velnorStoreMutation", 1}, {"keys", {"capsule.config"}}, {"mutationId", "settings.json:a:2:1"}, {"revision", 2}}}};
  SetupRun run({"velnor", "--autostart"}, settings);
  const auto config = hooks::capsule_hooks_config();
  // The value false sits inside the envelope. A reader that took the envelope for the
  // configuration would find no enabled member and fall back to the default.
  EXPECT_FALSE(config.enabled);
  EXPECT_TRUE(config.drag_select_enabled);
  EXPECT_FALSE(config.text_selection_enabled);
}

}  // namespace
}  // namespace velnor
