/*
 * Builds the surroundings a test needs: a throwaway profile folder, a recording event sink and a
 * complete host on the platform double. A command given to TestHost::call goes through the host's
 * dispatcher, and the calling thread pumps the UI queue until the answer arrives. Events emitted
 * on the way are recorded by NullEvents, then passed to host listeners and to the test's hook.
 */
#include "test_env.h"

#include <unistd.h>

#include <random>

namespace velnor::testing {

static std::filesystem::path make_temp_dir() {
  std::string templ = (std::filesystem::temp_directory_path() / "velnor-test-XXXXXX").string();
  char* made = mkdtemp(templ.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

TempProfile::TempProfile() : dir_(make_temp_dir()), env_("LOCALAPPDATA", dir_.string()) {}

TempProfile::~TempProfile() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Outcome<> NullEvents::emit(const std::optional<std::string>& target, const std::string& event,
                          const velnor::json& payload) {
  Emitted record{target, event, payload};
  std::function<void(const Emitted&)> hook;
  {
    std::lock_guard lock(mutex);
    // A forced failure returns before anything is recorded, so neither listeners nor the hook see
    // that event.
    if (emit_error) return fail(*emit_error);
    emitted.push_back(record);
    // The hook is copied under the lock but called after it is released, so it can emit again or
    // lock the mutex without a deadlock.
    hook = on_emit;
  }
  host_listeners.fire(event, payload);
  if (hook) hook(record);
  return ok_status();
}

TestHost::TestHost(velnor::json scenario) {
  fake_ = std::move(platform::FakePlatform::from_scenario(scenario).value());
  auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
  HostParts parts{context, fake_->platform(), &ui_, &runtime_, &events_, &exit_};
  host_ = std::make_unique<Host>(parts, std::make_shared<RuntimeLogState>(LogLevelRecord{}),
                                 *media::ExtensionAudioMediaState::create());
}

commands::CommandResult TestHost::call(const std::string& command, velnor::json args, const std::string& window) {
  std::mutex mutex;
  std::optional<commands::CommandResult> result;
  host_->dispatcher().dispatch(commands::InvokeRequest{command, std::move(args), false, window,
                                                       [&](commands::CommandResult r) {
                                                         std::lock_guard lock(mutex);
                                                         result = std::move(r);
                                                         // The answer may come from another thread; the empty
                                                         // job gives the pumping loop something to run, after
                                                         // which it checks result again.
                                                         ui_.post([] {});
                                                       }});
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (result) return std::move(*result);
    }
    ui_.run_pending(std::chrono::milliseconds(20));
  }
}

}  // namespace velnor::testing
