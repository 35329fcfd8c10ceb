// Quit, restart, the data folder, showing the main window, and the lazily
// created windows with their show-and-focus routine.
#include <gtest/gtest.h>

#include <future>

#include "commands/window/app_control.h"
#include "commands/window/window_factory.h"
#include "commands/window/window_hooks.h"
#include "paths/storage_layout.h"
#include "test_env.h"

namespace velnor::window {
namespace {

// A host on the double whose exit requests the test can see.
class AppControlTest : public ::testing::Test {
 protected:
  // The double starts from an empty scenario, and the host gets plain pointers to the UI queue,
  // runtime, events and exit sink. Those members are built before this body runs, since members
  // are initialised in the order they are declared.
  AppControlTest() {
    fake_ = std::move(platform::FakePlatform::from_scenario(json::object()).value());
    auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
    HostParts parts{context, fake_->platform(), &ui_, &runtime_, &events_, &exit_};
    host_ = std::make_unique<Host>(parts, std::make_shared<RuntimeLogState>(LogLevelRecord{}),
                                   *media::ExtensionAudioMediaState::create());
  }
  // Sends a command through the dispatcher as a window labelled "main" would and waits for its
  // answer. The test thread plays the UI thread while it waits, so a command that posts work to
  // the UI queue can finish.
  commands::CommandResult call(const std::string& command, json args = json::object()) {
    // A promise can only be moved, so the callback holds it through a shared pointer. That keeps
    // the lambda copyable and the promise alive until the last copy of the callback is gone.
    auto answer = std::make_shared<std::promise<commands::CommandResult>>();
    auto future = answer->get_future();
    host_->dispatcher().dispatch(commands::InvokeRequest{
        command, std::move(args), false, "main", [answer](commands::CommandResult r) { answer->set_value(std::move(r)); }});
    // A zero wait only polls the future. Blocking on it here would stop the queue from being run,
    // and a command waiting for UI work would never answer.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      ui_.run_pending(std::chrono::milliseconds(5));
    }
    return future.get();
  }
  app::AppHandle& app() { return host_->app(); }

  testing::TempProfile profile_;
  std::unique_ptr<platform::FakePlatform> fake_;
  app::Runtime runtime_{2, 2};
  app::QueueUiThread ui_;
  testing::NullEvents events_;
  testing::NullExit exit_;
  // Declared last so that it is destroyed first, while the runtime, queue, event sink and exit
  // sink it points to still exist.
  std::unique_ptr<Host> host_;
};

// This test installs no geometry saver, and quitting must still go through. The exit sink stores
// the code in an optional, so the comparison with 0 also fails when no exit was requested.
TEST_F(AppControlTest, QuitExitsWithZeroEvenWhenTheGeometryIsNotSaved) {
  ASSERT_TRUE(call("quit_app").ok());
  EXPECT_EQ(exit_.exit_code, 0);
}

TEST_F(AppControlTest, QuitAndRestartSaveTheGeometryFirst) {
  // What the process had asked for when each save ran: nothing yet.
  std::vector<std::pair<bool, bool>> seen;
  // The saver notes the state of the exit sink at the moment it runs, which is what reveals the
  // order. Were the save to come after the request, the first pair would already hold true for the
  // restart.
  set_main_window_state_saver(app(), [&]() -> Outcome<> {
    seen.emplace_back(exit_.restarted, exit_.exit_code.has_value());
    return ok_status();
  });
  ASSERT_TRUE(call("restart_app").ok());
  EXPECT_TRUE(exit_.restarted);
  ASSERT_TRUE(call("quit_app").ok());
  EXPECT_EQ(exit_.exit_code, 0);
  // The restart flag stays set after the first command, so the second save sees {true, false}:
  // restarted earlier, but no exit code yet. Two entries also show that each command saved exactly
  // once.
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}}));
}

TEST_F(AppControlTest, OpensTheDataFolderCreatingItFirst) {
  auto r = call("open_app_data_dir");
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_TRUE(r.value().is_null());
  auto data = storage::client_data_dir();
  EXPECT_TRUE(std::filesystem::is_directory(*data));
  // The path list is compared before the failure is injected, so it covers the successful call
  // alone.
  EXPECT_EQ(fake_->opened_paths(), std::vector<std::string>{data->string()});
  fake_->inject_failure("open_path", "no application can open folders");
  EXPECT_EQ(call("open_app_data_dir").error(), "no application can open folders");
}

// With all three variables out of the way, no data root can be worked out. The expected error is
// taken from the storage function itself, so the command has to pass that text on unchanged, and
// nothing may reach the platform's open call.
TEST_F(AppControlTest, OpenFailsWithoutAStorageRoot) {
  testing::ScopedEnv no_root("LOCALAPPDATA", std::nullopt);
  testing::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  testing::ScopedEnv no_home("HOME", std::nullopt);
  auto r = call("open_app_data_dir");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), storage::client_data_dir().error());
  EXPECT_TRUE(fake_->opened_paths().empty());
}

TEST_F(AppControlTest, ShowMainWindowRecordsTheShow) {
  auto r = call("show_main_window");
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_EQ(r.value()["label"], "main");
  EXPECT_EQ(r.value()["intent"], "show");
  EXPECT_EQ(r.value()["version"], 1);
  EXPECT_TRUE(fake_->state("main")->visible);
  // Unlike the OCR window, the main window is not created on demand: once it is destroyed, the
  // command fails.
  ASSERT_TRUE(fake_->destroy("main"));
  EXPECT_FALSE(call("show_main_window").ok());
}

TEST_F(AppControlTest, OcrWindowIsCreatedOnceAndReused) {
  ASSERT_TRUE(call("ensure_ocr_window").ok());
  auto ocr = fake_->state("ocr");
  ASSERT_TRUE(ocr);
  // Creation alone leaves the window hidden; showing it is a separate command.
  EXPECT_FALSE(ocr->visible);
  EXPECT_FALSE(ocr->decorations);
  EXPECT_TRUE(ocr->transparent);
  EXPECT_EQ(ocr->frame.width, 900);
  EXPECT_EQ(ocr->frame.height, 600);
  EXPECT_TRUE(std::filesystem::is_directory(profile_.root() / "webview" / "ocr"));
  // A size other than the 900 by 600 of the spec makes a second application of the spec visible.
  // If reuse resized the window, the width would be back at 900 instead of 700.
  ASSERT_TRUE(fake_->set_size("ocr", 700, 500));
  auto again = get_or_create_window(app(), ocr_window_spec());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_EQ(fake_->state("ocr")->frame.width, 700);  // an existing window is not resized
}

TEST_F(AppControlTest, CreationFailures) {
  // The platform's text comes back with the step and the label in front: "no display" becomes
  // "create ocr window: no display".
  fake_->inject_failure("create", "no display");
  auto failed = get_or_create_window(app(), ocr_window_spec());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "create ocr window: no display");
  EXPECT_EQ(call("ensure_ocr_window").value(), json(nullptr));

  // The label also names the window's web data folder, so one that climbs out of the parent folder
  // has to be refused. The error is the storage function's own, and no window may be left under
  // that label.
  WindowCreateSpec bad = ocr_window_spec();
  bad.label = "../escape";
  auto refused = get_or_create_window(app(), bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), storage::webview_data_dir("../escape").error());
  EXPECT_FALSE(fake_->exists("../escape"));
}

// A creation that loses the race to another caller reuses that caller's window.
class RacingCreate final : public platform::FakePlatform {
 public:
  // Creates the window for real and then reports failure, so the caller finds the label taken
  // exactly as if another thread had been quicker.
  Outcome<> create(const std::string& label, const platform::WindowSpec& spec) override {
    (void)FakePlatform::create(label, spec);  // the other caller wins
    return fail("a window with label `" + label + "` already exists");
  }
};

TEST(GetOrCreateRace, LoserReportsNotCreated) {
  testing::TempProfile profile;
  RacingCreate fake;
  app::Runtime runtime{1, 1};
  app::QueueUiThread ui;
  testing::NullEvents events;
  testing::NullExit exit;
  auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
  Host host({context, fake.platform(), &ui, &runtime, &events, &exit},
            std::make_shared<RuntimeLogState>(LogLevelRecord{}), *media::ExtensionAudioMediaState::create());
  auto r = get_or_create_window(host.app(), ocr_window_spec());
  // The failed creation must not surface as an error, because a window with that label exists
  // afterwards. The created flag is false, so the caller knows that it did not make the window.
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->created);
}

// Attempts are capped at ten with a 25 ms pause between them, and none after the last, so a
// lasting failure costs 9 pauses or 225 ms. Three failures give 4 attempts and 3 pauses. A
// different error ends the loop at once.
TEST(RetryWindowOp, RetriesOnlyWhileTheHandleIsMissing) {
  struct Case {
    int failures;
    std::string error;
    int attempts, waits;
    bool ok;
  } cases[] = {
      {0, "", 1, 0, true},
      {3, "the underlying handle is not available", 4, 3, true},
      {10, "the underlying handle is not available", 10, 9, false},
      {20, "the underlying handle is not available", 10, 9, false},
      {5, "Window 'ocr' not found", 1, 0, false},
  };
  for (const auto& c : cases) {
    int attempts = 0, waits = 0;
    auto r = retry_window_op<int>(
        [&]() -> Result<int> {
          ++attempts;
          // The attempt number at the end of the text does two jobs: the retry check has to accept
          // more than an exact match, and the returned error can be shown to be the one from the
          // last attempt.
          if (attempts <= c.failures) return fail(c.error + " #" + std::to_string(attempts));
          return attempts;
        },
        [&](int ms) {
          EXPECT_EQ(ms, 25);
          ++waits;
        });
    EXPECT_EQ(attempts, c.attempts) << c.failures;
    EXPECT_EQ(waits, c.waits) << c.failures;
    EXPECT_EQ(r.ok(), c.ok);
    if (!r.ok()) EXPECT_EQ(r.error(), c.error + " #" + std::to_string(attempts));
  }
}

TEST_F(AppControlTest, ShowAndFocusRestoresShowsAndFocuses) {
  ASSERT_TRUE(call("ensure_ocr_window").ok());
  // Minimised first, so that the restore step has something to undo.
  fake_->minimize("ocr");
  ASSERT_TRUE(call("show_ocr_window").ok());
  auto ocr = *fake_->state("ocr");
  EXPECT_FALSE(ocr.minimized);
  EXPECT_TRUE(ocr.visible);
  EXPECT_TRUE(ocr.focused);
  EXPECT_FALSE(ocr.always_on_top);
}

TEST_F(AppControlTest, ShowAndFocusFailureTexts) {
  auto no_wait = [](int) {};
  // The calls run on a worker while this thread serves the UI queue below. Calling them here
  // directly would leave nobody to run work posted to that queue.
  auto shown = std::async(std::launch::async, [&] {
    fake_->inject_failure("show", "the underlying handle is not available");
    auto first = show_and_focus_window(app(), "translation", true, std::nullopt, no_wait);
    // An injected failure is used up by one call, so it is set again before the lenient case. The
    // third argument decides whether a refused focus is an error (true) or is tolerated (false).
    fake_->inject_failure("focus", "refused");
    auto strict = show_and_focus_window(app(), "translation", true, std::nullopt, no_wait);
    fake_->inject_failure("focus", "refused");
    auto lenient = show_and_focus_window(app(), "translation", false, std::nullopt, no_wait);
    auto missing = show_and_focus_window(app(), "ghost", true, std::nullopt, no_wait);
    return std::vector<Outcome<>>{first, strict, lenient, missing};
  });
  while (shown.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    ui_.run_pending(std::chrono::milliseconds(5));
  }
  auto r = shown.get();
  EXPECT_TRUE(r[0]);  // one retry, then shown
  ASSERT_FALSE(r[1]);
  EXPECT_EQ(r[1].error(), "focus translation window: refused");
  EXPECT_TRUE(r[2]);
  ASSERT_FALSE(r[3]);
  EXPECT_EQ(r[3].error(), "Window 'ghost' not found");
  EXPECT_EQ(call("show_ocr_window").value(), json(nullptr));  // no OCR window: nothing to do
}

}  // namespace
}  // namespace velnor::window
